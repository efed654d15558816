// The page API scripts that every webview's top-level document runs after the bridge, and the page
// scripts of the plug-ins. Fixed texts built into the program.
#pragma once

#include <span>
#include <string_view>

namespace window_shell {

// The core API script (window.__TAMRIK__ with app, core, dpi, event, image, menu, mocks, path, tray,
// webview, webviewWindow, window), then clipboardManager, dialog, globalShortcut, notification, opener.
std::span<const std::string_view> page_api_scripts();

// The page rules of the URL opener (link clicks), dialogs (alert, confirm) and notifications
// (window.Notification), in that order.
std::span<const std::string_view> plugin_page_scripts();

}  // namespace window_shell
