// Builds GTK menus (a menu bar, or a popup menu) from menu item values. Each activatable item carries its
// MenuItem::Kind, id and activation callback as object data and calls `on_activate` with `user_data`; the
// widget name of an Action item is its id.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "window_shell/app.hpp"

namespace window_shell {

inline constexpr const char* kMenuKindKey = "window-shell-menu-kind";
inline constexpr const char* kMenuIdKey = "window-shell-menu-id";
inline constexpr const char* kMenuActivationKey = "window-shell-menu-activation";

// Floating widgets; the caller packs or attaches them. Accelerators of Action items are added to
// `accelerators` (none for a popup); the editing items only show their usual keys, which the focused
// webview handles itself.
GtkWidget* build_menu_bar(const std::vector<MenuItem>& menu, GtkAccelGroup* accelerators, GCallback on_activate,
                          gpointer user_data);
GtkWidget* build_popup_menu(const std::vector<MenuItem>& menu, GCallback on_activate, gpointer user_data);

MenuItem::Kind menu_item_kind(GtkMenuItem* item);
std::string menu_item_id(GtkMenuItem* item);
// The item's own activation callback; null when the application's menu handler takes it.
const std::function<void(const std::string&)>* menu_item_activation(GtkMenuItem* item);
// The WebKit editing command of an editing item; null for other kinds.
const char* menu_item_editing_command(MenuItem::Kind kind);

}  // namespace window_shell
