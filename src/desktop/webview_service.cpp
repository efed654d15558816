/*
 * Opens one secondary browser and steers it for the calling page. browser_open points the existing
 * browser at a new address or creates a window with handlers for page loads and new-window
 * requests; the other commands look the webview up by its label on each call, so no handle is kept
 * here. Addresses from the page and from new-window requests pass through normalize_browser_url
 * before they are loaded. The commands navigate, place, show and close the webview through
 * on_main, which waits for the main thread, and turn its outcome into a response.
 */
#include "desktop/webview_service.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>

#include <fmt/format.h>

#include "core/logging.hpp"
#include "support/json/json.hpp"
#include "support/text/white_space.hpp"

namespace tamrik::webview_service {
namespace {

// The minimum sizes apply only when browser_open creates a window; bounds set on an existing
// webview may go down to one pixel.
constexpr int kMinimumWindowWidth = 800;
constexpr int kMinimumWindowHeight = 600;
constexpr const char* kNoHostTitle = "Browser";
constexpr std::chrono::milliseconds kMainThreadDeadline{10000};
constexpr const char* kMainThreadLate = "the main thread did not carry out the request in time";
constexpr const char* kNoApplication = "the application is not running";

auto logger() { return logging::target("webview_service"); }

const std::string& browser_label() {
    static const std::string label(kBrowserLabel);
    return label;
}

// Null both for a missing app and for a browser that is not open, so the commands answer kNotOpen
// in either case. A non-null result also proves that app is set, which browser_set_bounds relies
// on when it calls app->window without a check.
std::shared_ptr<window_shell::Webview> find_browser(const AppPtr& app) {
    return app ? app->webview(browser_label()) : nullptr;
}

// Runs one webview or window operation on the main thread and waits for it; the operation's own error
// text, or why it did not run.
std::optional<std::string> on_main(const AppPtr& app, std::function<std::optional<std::string>()> operation) {
    if (!app) return kNoApplication;
    // The lambda shares ownership of this slot, so an operation that runs past the deadline would
    // still write to live memory after the caller has gone. The slot is read only when the wait
    // reports completion, as otherwise the operation might be writing to it.
    auto outcome = std::make_shared<std::optional<std::string>>();
    const bool done = app->run_on_main_wait([operation = std::move(operation), outcome] { *outcome = operation(); },
                                            kMainThreadDeadline);
    if (!done) return kMainThreadLate;
    return *outcome;
}

// The format needs exactly one {} for the failure text. fmt::runtime turns off the compile-time
// check, so a malformed format would throw only when a failure is reported.
ApiResponse answer(const std::optional<std::string>& failure, const char* format) {
    if (failure) return ApiResponse::failure(fmt::format(fmt::runtime(format), *failure));
    return ApiResponse::success_unit();
}

// Ends the lambdas given to on_main, as in "webview->reload(), done()": the comma drops whatever
// the call gives and returns nullopt, which on_main passes on as success.
std::optional<std::string> done() { return std::nullopt; }

// Width and height of at least one pixel wherever a rectangle is applied.
std::optional<std::string> apply_bounds(window_shell::Webview& webview, double x, double y, double width,
                                        double height) {
    return webview.set_bounds(x, y, std::max(width, 1.0), std::max(height, 1.0));
}

ApiResponse history_go(const AppPtr& app, int step) {
    const auto webview = find_browser(app);
    if (!webview) return ApiResponse::failure(kNotOpen);
    // The step is relative to the current entry, so -1 gives history.go(-1), one page back. At the
    // end of the history the script does nothing, and the command still answers success.
    const std::string script = fmt::format("history.go({})", step);
    return answer(on_main(app, [webview, script] { return webview->eval(script), done(); }),
                  "Error moving in history: {}");
}

// Every page load in the browser: the title follows the host, and the opener's page hears of it.
void emit_browser_navigated(const std::weak_ptr<window_shell::App>& weak_app, const std::string& opener_label,
                            window_shell::Webview& browser, const window_shell::PageLoadEvent& event) {
    const auto app = weak_app.lock();
    if (!app) return;
    // A URL that does not parse or has no host leaves the old title in place, but the opener's
    // page still gets the event below.
    if (const auto parsed = url::parse(event.url); parsed && parsed->host) {
        if (const auto window = app->window(browser.window_label())) window->set_title(browser_title(*parsed));
    }
    const auto opener = app->webview(opener_label);
    if (!opener) return;
    const bool loading = event.kind == window_shell::PageLoadEvent::Kind::Started;
    opener->emit_page_event(std::string(kNavigatedEvent), navigated_event_detail(event.url, loading));
}

// A page in the browser asked for a new window: the URL opens in the browser itself, and only when it is
// one the browser may open at all, so that a remote page cannot reach file:, data: or app: addresses
// this way. No second window is ever made.
void redirect_new_window(const std::weak_ptr<window_shell::App>& weak_app, const std::string& requested) {
    const auto app = weak_app.lock();
    const auto browser = find_browser(app);
    if (!browser) return;
    const auto target = normalize_browser_url(requested);
    if (!target) {
        logger()->warn("Refused a new window for {}: {}", requested, target.error());
        return;
    }
    browser->navigate(target->href());
}

}  // namespace

Expected<url::Url, std::string> normalize_browser_url(std::string_view url) {
    const std::string_view trimmed = white_space::trim(url);
    if (trimmed.empty()) return std::string("URL is empty");
    const std::string candidate =
        trimmed.find("://") != std::string_view::npos ? std::string(trimmed) : "https://" + std::string(trimmed);
    auto parsed = url::parse(candidate);
    if (!parsed) return fmt::format("Invalid URL '{}': {}", url, url::describe(parsed.error()));
    if (parsed->scheme != "http" && parsed->scheme != "https")
        return fmt::format("Unsupported scheme '{}': the embedded browser only opens http(s) URLs", parsed->scheme);
    return std::move(*parsed);
}

std::string browser_title(const url::Url& url) { return url.host ? *url.host : kNoHostTitle; }

std::string navigated_event_detail(std::string_view url, bool loading) {
    std::string literal;
    // The URL comes from WebKit as UTF-8 text; the writer escapes what JSON needs.
    json::write_string_to(literal, url);
    // The literal already carries its quotes, so the format adds none around it; the doubled
    // braces are fmt's way to write single ones.
    return fmt::format(R"({{"url":{},"loading":{}}})", literal, loading ? "true" : "false");
}

ApiResponse browser_open(WindowPtr calling, AppPtr app, const std::string& url, double x, double y, double width,
                         double height) {
    auto target = normalize_browser_url(url);
    if (!target) return ApiResponse::failure(target.error());
    const std::string href = target->href();
    logger()->info("Opening embedded browser at {}", href);
    if (!app) return ApiResponse::failure(fmt::format("Error opening browser window: {}", kNoApplication));

    // An open browser is reused, so there is never a second window under the same label. Its
    // handlers stay those of the first opening: page loads are still reported to the window that
    // opened it then, even if another one calls now.
    if (const auto webview = find_browser(app)) {
        const auto failure = on_main(app, [webview, href, x, y, width, height] {
            // Moving and showing are best efforts; in the window form the window keeps its place and size.
            (void)apply_bounds(*webview, x, y, width, height);
            webview->set_visible(true);
            webview->navigate(href);
            return done();
        });
        if (failure) return ApiResponse::failure(fmt::format("Error navigating: {}", *failure));
        // The form is told by the tables: a window under the browser's label means that it has its
        // own, otherwise the webview sits inside another window.
        return ApiResponse::success_with(std::string(app->window(browser_label()) ? "window" : "embedded"));
    }

    // The handlers below are kept with the window, so they hold the app weakly; a shared pointer
    // in them would keep the app alive for as long as they exist.
    const std::weak_ptr<window_shell::App> weak_app = app;
    window_shell::WindowOptions options;
    options.label = browser_label();
    options.url = href;
    options.title = browser_title(*target);
    // A width of 500 becomes 800, and 1200.7 becomes 1200. The upper limit of 1048576 keeps large
    // values within int, since converting a double outside its range is undefined. The x and y of
    // the call are not used for a new window.
    options.width = static_cast<int>(std::clamp(width, double(kMinimumWindowWidth), double(1 << 20)));
    options.height = static_cast<int>(std::clamp(height, double(kMinimumWindowHeight), double(1 << 20)));
    options.remote_content = true;
    options.on_page_load = [weak_app, opener = calling ? calling->label() : std::string()](
                               window_shell::Webview& browser, const window_shell::PageLoadEvent& event) {
        emit_browser_navigated(weak_app, opener, browser, event);
    };
    options.on_new_window = [weak_app](window_shell::Webview&, const std::string& requested) {
        redirect_new_window(weak_app, requested);
    };
    std::string error;
    if (!app->create_window(std::move(options), &error))
        return ApiResponse::failure(fmt::format("Error opening browser window: {}", error));
    return ApiResponse::success_with(std::string("window"));
}

ApiResponse browser_navigate(AppPtr app, const std::string& url) {
    // Checked before the lookup, so a bad URL is reported as such even when no browser is open.
    auto target = normalize_browser_url(url);
    if (!target) return ApiResponse::failure(target.error());
    const auto webview = find_browser(app);
    if (!webview) return ApiResponse::failure(kNotOpen);
    return answer(on_main(app, [webview, href = target->href()] { return webview->navigate(href), done(); }),
                  "Error navigating: {}");
}

ApiResponse browser_set_bounds(AppPtr app, double x, double y, double width, double height) {
    const auto webview = find_browser(app);
    if (!webview) return ApiResponse::failure(kNotOpen);
    if (app->window(browser_label())) return ApiResponse::success_unit();  // a window places itself
    return answer(on_main(app, [webview, x, y, width, height] { return apply_bounds(*webview, x, y, width, height); }),
                  "Error setting bounds: {}");
}

ApiResponse browser_set_visible(AppPtr app, bool visible) {
    const auto webview = find_browser(app);
    if (!webview) return ApiResponse::failure(kNotOpen);
    return answer(on_main(app, [webview, visible] { return webview->set_visible(visible), done(); }),
                  "Error setting visibility: {}");
}

ApiResponse browser_back(AppPtr app) { return history_go(app, -1); }

ApiResponse browser_forward(AppPtr app) { return history_go(app, 1); }

ApiResponse browser_reload(AppPtr app) {
    const auto webview = find_browser(app);
    if (!webview) return ApiResponse::failure(kNotOpen);
    return answer(on_main(app, [webview] { return webview->reload(), done(); }), "Error reloading: {}");
}

ApiResponse browser_current_url(AppPtr app) {
    const auto webview = find_browser(app);
    if (!webview) return ApiResponse::failure(kNotOpen);
    // The answer is the parsed URL written out again, so its spelling may differ from the
    // webview's own text; text that does not parse gives a failure.
    const auto parsed = url::parse(webview->url());
    if (!parsed) return ApiResponse::failure(fmt::format("Error reading URL: {}", url::describe(parsed.error())));
    return ApiResponse::success_with(parsed->href());
}

ApiResponse browser_close(WindowPtr calling, AppPtr app) {
    if (!app) return ApiResponse::success_unit();
    // The window is looked for first, because find_browser uses the same label and could find the
    // webview inside it; closing that alone would not go through the window. Having nothing to
    // close counts as success, so a repeated call does no harm.
    if (const auto window = app->window(browser_label())) {
        window->close();  // posted to the main thread, not awaited
        return ApiResponse::success_unit();
    }
    const auto webview = find_browser(app);
    if (!webview) return ApiResponse::success_unit();
    // close() gives its own error text, so it is returned directly without done(). Focus goes back
    // to the caller's webview only after this has succeeded.
    if (const auto failure = on_main(app, [webview] { return webview->close(); }))
        return ApiResponse::failure(fmt::format("Error closing browser: {}", *failure));
    if (calling) {
        if (const auto opener = app->webview(calling->label())) opener->focus();
    }
    return ApiResponse::success_unit();
}

}  // namespace tamrik::webview_service
