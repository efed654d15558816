// What a webview for pages from elsewhere needs of WebKit: a web context of its own and the URL of a
// request to open a new window.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "gobject_ptr.hpp"

namespace window_shell {

// An ephemeral web context with no URI scheme of the program registered: its pages keep no data on
// disk and share no cookies or storage with the program's own pages.
GObjectPtr<WebKitWebContext> remote_web_context();

// The URL that a new-window request asks for; empty when it has none.
std::string requested_uri(WebKitNavigationAction* action);

}  // namespace window_shell
