// alert() and confirm() of a page shown as native message dialogs over the page's window. The dialogs
// are answered asynchronously, so the main loop keeps running while one is open.
#pragma once

#include <webkit2/webkit2.h>

namespace window_shell {

void use_native_script_dialogs(WebKitWebView* view);

}  // namespace window_shell
