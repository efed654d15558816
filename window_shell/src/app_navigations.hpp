// Which top-level loads of an app-content webview may replace the app's document. A frame of another
// origin inside the app's page may send the top page anywhere (WebKit lets it after one click of the
// user in it), and WebKit tells the shell no navigation's source frame. What cannot be forged is what
// the app's document says of itself: WebKit fires its navigate event (the Navigation API) only for the
// navigations that the document itself, or one of its own origin, starts, and the shell's world of the
// document tells the native side the address. So while a document of the app is shown, a main-frame
// load of an address outside the program's own content goes on only when that document announced it
// (or the shell sent the view there itself, or it goes back or forward in the view's history); any
// other is stopped before it commits, and logged.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>
#include <vector>

namespace window_shell {

// Turns on WebKit's navigate event for the view's documents; false when this WebKit has none, and
// then no load is told apart (see AppNavigations).
bool enable_navigation_events(WebKitWebView* view);

// Main thread only.
class AppNavigations {
public:
    explicit AppNavigations(bool told) : told_(told) {}

    // The app's document (its navigate event) or the shell itself is sending the view there. One
    // address at a time, used by the next main-frame load.
    void permit(std::string address) { permitted_ = std::move(address); }
    // The app's document cancelled its navigation to `address` (its own listener of the navigate
    // event did): the permit goes.
    void revoke(std::string_view address);
    // Back or forward in the view's history, to `address`. WebKit tells no navigation decision's frame,
    // so this permit holds only until the next navigation decision: a main-frame load starts before
    // any other navigation is decided, and a frame's own going back (whose address may be one of the
    // view's list) is followed by another decision before the frame could send the top page there.
    void permit_back_forward(std::string address) { back_forward_ = std::move(address); }
    // A navigation of any frame is being decided.
    void deciding() { back_forward_.clear(); }
    // A load of the main frame starts at `address` (before its redirects, which keep the decision):
    // `app_shown` while a document of the app is shown, `own` for an address of the program's own
    // content.
    void start(std::string_view address, bool app_shown, bool own);
    // The load now starting in the main frame is one the app did not start.
    bool refused() const { return refused_; }
    // A main-frame load failed at `address`: true when the app did not start it. An address that
    // loads nothing (about:, an unknown scheme) fails before any start, and is decided here.
    bool refuses_failed(std::string_view address, bool app_shown, bool own);
    // Its document committed, or it ended.
    void end() {
        refused_ = false;
        started_ = false;
    }
    // A new document is shown: its refusals are logged afresh.
    void next_document();

    // The refusal's log line: once for each address a document, and only so many addresses, so
    // that a frame sending the top page anywhere again and again cannot flood the log.
    void log_refused(std::string_view address);

private:
    bool decide(std::string_view address, bool app_shown, bool own);

    bool told_;
    std::string permitted_;
    std::string back_forward_;
    bool started_ = false;
    bool refused_ = false;
    std::vector<std::string> logged_;
    bool logged_more_ = false;
};

}  // namespace window_shell
