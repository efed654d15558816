// What the main webview shows when a page cannot be reached: a page of the shell's own under the address
// that failed, so that Back returns to the page before and Reload tries that address again, with a way
// back to the app's start page.
#pragma once

#include <string>
#include <string_view>

namespace window_shell {

// The address of the page's link to the app's start page, of a scheme nothing serves. Never loaded: the
// webview sees the link followed and opens the start page itself, since a document of another origin
// cannot link to the app's own scheme.
inline constexpr std::string_view kStartPageLink = "x-window-shell:start-page";

// The page for a failed load of `address`, with WebKit's description of the failure.
std::string failure_page(std::string_view address, std::string_view failure);

}  // namespace window_shell
