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

namespace window_shell {

// Turns on WebKit's navigate event for the view's documents; false when this WebKit has none, and
// then no load is told apart (see AppNavigations).
bool enable_navigation_events(WebKitWebView* view);

// The refusal's log line.
void log_refused_navigation(std::string_view address);

// Main thread only.
class AppNavigations {
public:
    explicit AppNavigations(bool told) : told_(told) {}

    // The app's document (its navigate event) or the shell itself is sending the view there.
    void permit(std::string address) { permitted_ = std::move(address); }
    // A load of the main frame starts at `address` (before its redirects, which keep the decision):
    // `app_shown` while a document of the app is shown, `own` for an address of the program's own
    // content.
    void start(std::string_view address, bool app_shown, bool own);
    // The load now starting in the main frame is one the app did not start.
    bool refused() const { return refused_; }
    // Its document committed, or it ended.
    void end() { refused_ = false; }

private:
    bool told_;
    std::string permitted_;
    bool refused_ = false;
};

}  // namespace window_shell
