#include "menu_bar.hpp"

namespace window_shell {

namespace {

struct Wiring {
    GtkAccelGroup* accelerators;
    GCallback on_activate;
    gpointer user_data;
};

void append_items(GtkMenuShell* shell, const std::vector<MenuItem>& items, const Wiring& wiring);

GtkWidget* make_item(const MenuItem& item, const Wiring& wiring) {
    using Kind = MenuItem::Kind;
    if (item.kind == Kind::Separator) return gtk_separator_menu_item_new();

    GtkWidget* widget = gtk_menu_item_new_with_mnemonic(item.label.c_str());
    if (item.kind == Kind::Submenu) {
        GtkWidget* submenu = gtk_menu_new();
        append_items(GTK_MENU_SHELL(submenu), item.children, wiring);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
        return widget;
    }

    g_object_set_data(G_OBJECT(widget), kMenuKindKey, GINT_TO_POINTER(static_cast<int>(item.kind)));
    g_object_set_data_full(G_OBJECT(widget), kMenuIdKey, g_strdup(item.id.c_str()), g_free);
    if (item.kind == Kind::Action && !item.id.empty()) gtk_widget_set_name(widget, item.id.c_str());
    g_signal_connect(widget, "activate", wiring.on_activate, wiring.user_data);

    if (!item.accelerator.empty()) {
        guint key = 0;
        GdkModifierType modifiers = static_cast<GdkModifierType>(0);
        gtk_accelerator_parse(item.accelerator.c_str(), &key, &modifiers);
        if (key != 0) {
            if (item.kind == Kind::Action) {
                gtk_widget_add_accelerator(widget, "activate", wiring.accelerators, key, modifiers, GTK_ACCEL_VISIBLE);
            } else if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(widget)); GTK_IS_ACCEL_LABEL(label)) {
                // Shown only: binding Ctrl+C on the window would take the keys from the page's editor.
                gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, modifiers);
            }
        }
    }
    return widget;
}

void append_items(GtkMenuShell* shell, const std::vector<MenuItem>& items, const Wiring& wiring) {
    for (const auto& item : items) gtk_menu_shell_append(shell, make_item(item, wiring));
}

}  // namespace

GtkWidget* build_menu_bar(const std::vector<MenuItem>& menu, GtkAccelGroup* accelerators, GCallback on_activate,
                          gpointer user_data) {
    GtkWidget* bar = gtk_menu_bar_new();
    append_items(GTK_MENU_SHELL(bar), menu, Wiring{accelerators, on_activate, user_data});
    return bar;
}

MenuItem::Kind menu_item_kind(GtkMenuItem* item) {
    return static_cast<MenuItem::Kind>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), kMenuKindKey)));
}

std::string menu_item_id(GtkMenuItem* item) {
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kMenuIdKey));
    return id ? id : "";
}

}  // namespace window_shell
