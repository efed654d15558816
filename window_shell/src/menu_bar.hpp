// Builds a GtkMenuBar from menu item values. Each activatable item carries its MenuItem::Kind and id as
// object data and calls `on_activate` with `user_data`; the widget name of an Action item is its id.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "window_shell/app.hpp"

namespace window_shell {

inline constexpr const char* kMenuKindKey = "window-shell-menu-kind";
inline constexpr const char* kMenuIdKey = "window-shell-menu-id";

// A floating widget; the caller packs it. Accelerators of Action items are added to `accelerators`;
// the editing items only show their usual keys, which the focused webview handles itself.
GtkWidget* build_menu_bar(const std::vector<MenuItem>& menu, GtkAccelGroup* accelerators, GCallback on_activate,
                          gpointer user_data);

MenuItem::Kind menu_item_kind(GtkMenuItem* item);
std::string menu_item_id(GtkMenuItem* item);

}  // namespace window_shell
