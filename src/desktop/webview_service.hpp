// The secondary browser: one webview labelled "tamrik-browser" that shows remote http(s) pages, driven
// by the page of the main window and reporting its page loads to it. The window shell's tables of windows
// and webviews are the only record of it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/types.hpp"
#include "support/expected.hpp"
#include "support/url/url_parser.hpp"
#include "window_shell/app.hpp"

namespace tamrik::webview_service {

inline constexpr std::string_view kBrowserLabel = "tamrik-browser";
inline constexpr std::string_view kNavigatedEvent = "tamrik-browser-navigated";
inline constexpr const char* kNotOpen = "The embedded browser is not open. Call browser_open first.";

using AppPtr = std::shared_ptr<window_shell::App>;
using WindowPtr = std::shared_ptr<window_shell::Window>;

// The URL the browser may open: trimmed, "https://" added when it has no "://", parsed, http or https.
// The failure is the text the commands answer.
Expected<url::Url, std::string> normalize_browser_url(std::string_view url);

// The window title for a page: its host, "Browser" when it has none.
std::string browser_title(const url::Url& url);

// The detail of the event that tells the opener's page of one page load in the browser, as JSON text:
// {"url":...,"loading":true}.
std::string navigated_event_detail(std::string_view url, bool loading);

ApiResponse browser_open(WindowPtr calling, AppPtr app, const std::string& url, double x, double y, double width,
                         double height);
ApiResponse browser_navigate(AppPtr app, const std::string& url);
ApiResponse browser_set_bounds(AppPtr app, double x, double y, double width, double height);
ApiResponse browser_set_visible(AppPtr app, bool visible);
ApiResponse browser_back(AppPtr app);
ApiResponse browser_forward(AppPtr app);
ApiResponse browser_reload(AppPtr app);
ApiResponse browser_current_url(AppPtr app);
ApiResponse browser_close(WindowPtr calling, AppPtr app);

}  // namespace tamrik::webview_service
