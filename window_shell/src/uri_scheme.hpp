// Custom URI schemes on a web context: requests go to a UriHandler on the main thread and are answered
// at once with its status, ordered headers and body.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "window_shell/app.hpp"

namespace window_shell {

// Key of the label that every webview carries as object data, so requests can name their webview.
inline constexpr const char* kWebviewLabelKey = "window-shell-label";

struct SchemeBinding {
    std::string scheme;
    UriHandler handler;
};

// Registers the scheme as secure (its pages are secure contexts) and CORS-enabled. The binding must
// outlive the context.
void register_uri_scheme(WebKitWebContext* context, const SchemeBinding& binding);

}  // namespace window_shell
