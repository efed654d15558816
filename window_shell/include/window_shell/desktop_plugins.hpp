// The window shell's own desktop plug-ins on GTK, GIO and X11, for registering with the builder:
//
//   builder.manage(window_shell::dialog_plugin());
//
// Each is created before the application is built; it touches the desktop only when used.
#pragma once

#include <memory>

#include "window_shell/plugins.hpp"

namespace window_shell {

std::shared_ptr<OpenerPlugin> opener_plugin();
std::shared_ptr<DialogPlugin> dialog_plugin();
std::shared_ptr<ClipboardPlugin> clipboard_plugin();
std::shared_ptr<NotificationPlugin> notification_plugin();
// Grabs keys on the X display named by DISPLAY through a connection of its own; start() fails where
// there is none (a Wayland-only session).
std::shared_ptr<GlobalShortcutPlugin> global_shortcut_plugin();

}  // namespace window_shell
