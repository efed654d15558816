/*
 * Turns a tree of menu item values into GTK widgets. The builders pack the callback and
 * accelerator group into one value, and two mutually recursive helpers walk the tree with it. What
 * a handler needs later is attached to the widget as object data, so the values may be discarded
 * once a builder returns; the lookup functions at the end read that data back from the widget.
 */
#include "menu_bar.hpp"

#include <webkit2/webkit2.h>

#include <memory>

#include "gobject_ptr.hpp"

namespace window_shell {

namespace {

using Activation = std::function<void(const std::string&)>;

// Passed unchanged through the recursion. `user_data` goes to the signals without a destroy
// notify, so it has to outlive the widgets.
struct Wiring {
    GtkAccelGroup* accelerators;
    GCallback on_activate;
    gpointer user_data;
};

void append_items(GtkMenuShell* shell, const std::vector<MenuItem>& items, const Wiring& wiring);

// Gives null when the pixels don't fit the stated size, and the item then falls back to text. For
// example, 16 x 16 needs 16 * 16 * 4 = 1024 bytes, so 1023 is refused. The check comes first
// because GdkPixbuf reads the data by width, height and row stride.
GtkWidget* icon_image(const Icon& icon) {
    if (icon.width <= 0 || icon.height <= 0 ||
        icon.rgba.size() != static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4)
        return nullptr;
    // g_bytes_new copies the pixels and the pixbuf holds its own reference to them, so neither
    // `icon` nor this local reference is needed afterwards.
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    const auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4));
    g_bytes_unref(bytes);
    int size = 16;
    gtk_icon_size_lookup(GTK_ICON_SIZE_MENU, &size, nullptr);
    const auto scaled = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_scale_simple(pixbuf.get(), size, size, GDK_INTERP_BILINEAR));
    return gtk_image_new_from_pixbuf(scaled.get());
}

// A plain, check or icon item with a mnemonic label whose accelerator can be shown.
GtkWidget* labelled_item(const MenuItem& item) {
    // A check mark wins over an icon: with both set, the icon is ignored. The presence of the
    // value picks the widget type, so false still gives a check item, an unticked one.
    if (item.checked) {
        GtkWidget* widget = gtk_check_menu_item_new_with_mnemonic(item.label.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), *item.checked);
        return widget;
    }
    GtkWidget* image = item.icon ? icon_image(*item.icon) : nullptr;
    if (!image) return gtk_menu_item_new_with_mnemonic(item.label.c_str());
    GtkWidget* widget = gtk_menu_item_new();
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    GtkWidget* label = gtk_accel_label_new(item.label.c_str());
    gtk_label_set_use_underline(GTK_LABEL(label), TRUE);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0);
    // This label is packed in a box, not made by the menu item, so it must be told whose
    // accelerators to show.
    gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), widget);
    gtk_box_pack_start(GTK_BOX(box), image, FALSE, FALSE, 0);
    gtk_box_pack_end(GTK_BOX(box), label, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(widget), box);
    return widget;
}

// Plain items hold the label as their direct child, icon items hold it inside a box. Null when
// neither is found.
GtkAccelLabel* accel_label_of(GtkWidget* widget) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
    if (GTK_IS_ACCEL_LABEL(child)) return GTK_ACCEL_LABEL(child);
    if (GTK_IS_BOX(child)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(child));
        GtkAccelLabel* found = nullptr;
        for (GList* c = children; c && !found; c = c->next)
            if (GTK_IS_ACCEL_LABEL(c->data)) found = GTK_ACCEL_LABEL(c->data);
        g_list_free(children);
        return found;
    }
    return nullptr;
}

// Separators and submenus return early, without object data or a signal handler, so the lookup
// functions find nothing on them.
GtkWidget* make_item(const MenuItem& item, const Wiring& wiring) {
    using Kind = MenuItem::Kind;
    if (item.kind == Kind::Separator) return gtk_separator_menu_item_new();

    if (item.kind == Kind::Submenu) {
        GtkWidget* widget = gtk_menu_item_new_with_mnemonic(item.label.c_str());
        GtkWidget* submenu = gtk_menu_new();
        append_items(GTK_MENU_SHELL(submenu), item.children, wiring);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
        gtk_widget_set_sensitive(widget, item.enabled);
        return widget;
    }

    GtkWidget* widget = item.kind == Kind::Action ? labelled_item(item)
                                                  : gtk_menu_item_new_with_mnemonic(item.label.c_str());
    gtk_widget_set_sensitive(widget, item.enabled);
    g_object_set_data(G_OBJECT(widget), kMenuKindKey, GINT_TO_POINTER(static_cast<int>(item.kind)));
    g_object_set_data_full(G_OBJECT(widget), kMenuIdKey, g_strdup(item.id.c_str()), g_free);
    // The widget owns a heap copy of the callback; the destroy notify wraps it in a unique_ptr
    // again just to delete it. Without a callback the key stays unset, which reads back as null.
    if (item.on_activate)
        g_object_set_data_full(G_OBJECT(widget), kMenuActivationKey, std::make_unique<Activation>(item.on_activate).release(),
                               [](gpointer p) { std::unique_ptr<Activation>(static_cast<Activation*>(p)); });
    if (item.kind == Kind::Action && !item.id.empty()) gtk_widget_set_name(widget, item.id.c_str());
    // Connected after the check state was set, so building never reports an activation.
    g_signal_connect(widget, "activate", wiring.on_activate, wiring.user_data);

    if (!item.accelerator.empty()) {
        guint key = 0;
        GdkModifierType modifiers = static_cast<GdkModifierType>(0);
        gtk_accelerator_parse(item.accelerator.c_str(), &key, &modifiers);
        // Text that GTK can't parse leaves the key at 0, and the item then goes without an
        // accelerator.
        if (key != 0) {
            if (item.kind == Kind::Action && wiring.accelerators) {
                gtk_widget_add_accelerator(widget, "activate", wiring.accelerators, key, modifiers, GTK_ACCEL_VISIBLE);
            } else if (GtkAccelLabel* label = accel_label_of(widget)) {
                // Shown only: binding Ctrl+C on the window would take the keys from the page's editor.
                gtk_accel_label_set_accel(label, key, modifiers);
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

GtkWidget* build_popup_menu(const std::vector<MenuItem>& menu, GCallback on_activate, gpointer user_data) {
    GtkWidget* popup = gtk_menu_new();
    append_items(GTK_MENU_SHELL(popup), menu, Wiring{nullptr, on_activate, user_data});
    return popup;
}

// A missing value reads as 0 and is cast to whichever kind has that number, so pass only items
// whose kind make_item has stored.
MenuItem::Kind menu_item_kind(GtkMenuItem* item) {
    return static_cast<MenuItem::Kind>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), kMenuKindKey)));
}

std::string menu_item_id(GtkMenuItem* item) {
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kMenuIdKey));
    return id ? id : "";
}

// Borrowed from the widget and deleted with it, so copy the function before doing anything that
// may rebuild the menu.
const std::function<void(const std::string&)>* menu_item_activation(GtkMenuItem* item) {
    return static_cast<const Activation*>(g_object_get_data(G_OBJECT(item), kMenuActivationKey));
}

const char* menu_item_editing_command(MenuItem::Kind kind) {
    using Kind = MenuItem::Kind;
    switch (kind) {
        case Kind::Cut: return WEBKIT_EDITING_COMMAND_CUT;
        case Kind::Copy: return WEBKIT_EDITING_COMMAND_COPY;
        case Kind::Paste: return WEBKIT_EDITING_COMMAND_PASTE;
        case Kind::SelectAll: return WEBKIT_EDITING_COMMAND_SELECT_ALL;
        case Kind::Undo: return WEBKIT_EDITING_COMMAND_UNDO;
        case Kind::Redo: return WEBKIT_EDITING_COMMAND_REDO;
        default: return nullptr;
    }
}

}  // namespace window_shell
