/*
 * Puts an icon with a menu in the desktop tray by exporting two D-Bus objects, the item and its
 * menu, on a connection that belongs to the icon. The setters store a value and then emit a
 * signal; the tray answers by reading the properties or the layout back through the static
 * callbacks, which find the icon through their user data. Menu nodes are known to the tray by
 * number, their position in menu_ids_, which is rebuilt whenever the menu changes. Clicks on the
 * icon go to the page's channel, clicks on menu items to activate(). After remove() the connection
 * is gone and changes are only stored.
 */
#include "tray_icon.hpp"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "../app_impl.hpp"

namespace window_shell::modules {

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr int kRegisterTimeoutMs = 5000;

// GIO checks incoming calls against these signatures before it runs on_item_call, so the types
// here must agree with the formats unpacked and returned there. The properties are read-only,
// which is why the vtable has no setter.
constexpr const char* kItemXml = R"xml(<node><interface name="org.kde.StatusNotifierItem">
<property name="Category" type="s" access="read"/><property name="Id" type="s" access="read"/>
<property name="Title" type="s" access="read"/><property name="Status" type="s" access="read"/>
<property name="WindowId" type="i" access="read"/><property name="IconName" type="s" access="read"/>
<property name="IconPixmap" type="a(iiay)" access="read"/><property name="OverlayIconName" type="s" access="read"/>
<property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
<property name="AttentionIconName" type="s" access="read"/>
<property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
<property name="AttentionMovieName" type="s" access="read"/>
<property name="ToolTip" type="(sa(iiay)ss)" access="read"/><property name="ItemIsMenu" type="b" access="read"/>
<property name="Menu" type="o" access="read"/>
<method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
<method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
<method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
<method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
<signal name="NewTitle"/><signal name="NewIcon"/><signal name="NewAttentionIcon"/><signal name="NewOverlayIcon"/>
<signal name="NewToolTip"/><signal name="NewStatus"><arg name="status" type="s"/></signal><signal name="NewMenu"/>
</interface></node>)xml";

// The same contract for on_menu_call and on_menu_property: a method added here also needs a branch
// there, or its callers get the UnknownMethod error.
constexpr const char* kMenuXml = R"xml(<node><interface name="com.canonical.dbusmenu">
<property name="Version" type="u" access="read"/><property name="TextDirection" type="s" access="read"/>
<property name="Status" type="s" access="read"/><property name="IconThemePath" type="as" access="read"/>
<method name="GetLayout"><arg type="i" name="parentId" direction="in"/><arg type="i" name="recursionDepth" direction="in"/>
<arg type="as" name="propertyNames" direction="in"/><arg type="u" name="revision" direction="out"/>
<arg type="(ia{sv}av)" name="layout" direction="out"/></method>
<method name="GetGroupProperties"><arg type="ai" name="ids" direction="in"/><arg type="as" name="propertyNames" direction="in"/>
<arg type="a(ia{sv})" name="properties" direction="out"/></method>
<method name="GetProperty"><arg type="i" name="id" direction="in"/><arg type="s" name="name" direction="in"/>
<arg type="v" name="value" direction="out"/></method>
<method name="Event"><arg type="i" name="id" direction="in"/><arg type="s" name="eventId" direction="in"/>
<arg type="v" name="data" direction="in"/><arg type="u" name="timestamp" direction="in"/></method>
<method name="EventGroup"><arg type="a(isvu)" name="events" direction="in"/><arg type="ai" name="idErrors" direction="out"/></method>
<method name="AboutToShow"><arg type="i" name="id" direction="in"/><arg type="b" name="needUpdate" direction="out"/></method>
<method name="AboutToShowGroup"><arg type="ai" name="ids" direction="in"/><arg type="ai" name="updatesNeeded" direction="out"/>
<arg type="ai" name="idErrors" direction="out"/></method>
<signal name="ItemsPropertiesUpdated"><arg type="a(ia{sv})" name="updatedProps"/><arg type="a(ias)" name="removedProps"/></signal>
<signal name="LayoutUpdated"><arg type="u" name="revision"/><arg type="i" name="parent"/></signal>
</interface></node>)xml";

GDBusInterfaceInfo* interface_info(const char* xml) {
    // Parsed once; the node info lives as long as the program, like the interfaces exported from it.
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    // The interface is borrowed from the node, so the node must not be released. Each XML text
    // above declares a single interface, hence the first one.
    return node ? node->interfaces[0] : nullptr;
}

GDBusInterfaceInfo* item_interface() {
    static GDBusInterfaceInfo* info = interface_info(kItemXml);
    return info;
}

GDBusInterfaceInfo* menu_interface() {
    static GDBusInterfaceInfo* info = interface_info(kMenuXml);
    return info;
}

// The status-notifier pixmap list: one image, 32-bit ARGB in network byte order.
GVariant* pixmaps(const std::shared_ptr<const ImageResource>& icon) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    // The size must match exactly, or the loop and the tray would read past the pixels: a 2 by 2
    // image needs 16 bytes. Converting the width first makes the product a size_t, so it does not
    // overflow an int. A missing or mismatched icon gives an empty list, which still has the right
    // type.
    if (icon && icon->rgba.size() == std::size_t(icon->width) * icon->height * 4) {
        std::vector<std::uint8_t> argb(icon->rgba.size());
        for (std::size_t i = 0; i < icon->rgba.size(); i += 4) {
            // Alpha moves from last to first: the bytes 10 20 30 FF become FF 10 20 30. Writing
            // single bytes gives network order on any machine, with no swapping.
            argb[i] = icon->rgba[i + 3];
            argb[i + 1] = icon->rgba[i];
            argb[i + 2] = icon->rgba[i + 1];
            argb[i + 3] = icon->rgba[i + 2];
        }
        // The array copies the bytes, so `argb` may go at the end of this block.
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
        g_variant_builder_add(&list, "(ii@ay)", icon->width, icon->height, bytes);
    }
    return g_variant_builder_end(&list);
}

// dbusmenu marks the access key with an underscore as GTK does, so the GTK form of the text can be
// sent.
std::string dbusmenu_label(const MenuNode& node) { return gtk_mnemonic(node.text); }

bool is_separator(const MenuNode& node) {
    return node.kind == MenuNode::Kind::Predefined && node.predefined == Predefined::Separator;
}

}  // namespace

// The object paths are the same for every icon, so a second icon on the same connection could not
// register them; that is why `bus` must not be shared. The extra reference taken here leaves the
// caller's own untouched. A registration that fails leaves its id at 0, which remove() skips.
TrayIcon::TrayIcon(AppImpl& app, GDBusConnection* bus, Options options)
    : app_(app), options_(std::move(options)), bus_(GObjectPtr<GDBusConnection>::adopt(G_DBUS_CONNECTION(g_object_ref(bus)))) {
    static unsigned counter = 0;
    // The process id and the counter keep names apart between programs and between icons: process
    // 4242 names its second icon org.kde.StatusNotifierItem-4242-2.
    bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    static const GDBusInterfaceVTable item_vtable = {on_item_call, on_item_property, nullptr, {}};
    static const GDBusInterfaceVTable menu_vtable = {on_menu_call, on_menu_property, nullptr, {}};
    // The callbacks get `this` as a bare pointer, so both objects must be unregistered before the
    // icon is destroyed. They are exported before the name is requested, so whoever sees the name
    // finds them there.
    item_registration_ =
        g_dbus_connection_register_object(bus, kItemPath, item_interface(), &item_vtable, this, nullptr, nullptr);
    menu_registration_ =
        g_dbus_connection_register_object(bus, kMenuPath, menu_interface(), &menu_vtable, this, nullptr, nullptr);
    name_owner_ = g_bus_own_name_on_connection(bus, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr,
                                               nullptr, nullptr);
    reindex();
}

TrayIcon::~TrayIcon() { remove(); }

// May be called more than once: the first call clears bus_, and later ones, including the
// destructor's, return at once.
void TrayIcon::remove() {
    if (!bus_) return;
    if (item_registration_) g_dbus_connection_unregister_object(bus_.get(), item_registration_);
    if (menu_registration_) g_dbus_connection_unregister_object(bus_.get(), menu_registration_);
    if (name_owner_) g_bus_unown_name(name_owner_);
    item_registration_ = menu_registration_ = name_owner_ = 0;
    // The connection is the icon's own: closing it takes the item off the bus at once.
    g_dbus_connection_close(bus_.get(), nullptr, nullptr, nullptr);
    // The close still running holds its own reference to the connection. A null bus_ is what
    // signal_item() and menu_changed() test before they emit.
    bus_.reset();
}

// Needs the connection, so it must come before remove(). `done` moves to the heap because the
// answer arrives after this function has returned; the callback takes it back into a unique_ptr,
// which frees it on either outcome. The callback does not touch the icon, so the icon may be gone
// by then.
void TrayIcon::register_with_watcher(std::function<void(std::optional<std::string>)> done) {
    using Done = std::function<void(std::optional<std::string>)>;
    // Asynchronous: the watcher reads the item's properties from us, on this same thread, while it answers.
    g_dbus_connection_call(
        bus_.get(), kStatusNotifierWatcher, "/StatusNotifierWatcher", kStatusNotifierWatcher,
        "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
        kRegisterTimeoutMs, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            const std::unique_ptr<Done> done(static_cast<Done*>(data));
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (reply) {
                g_variant_unref(reply);
                (*done)(std::nullopt);
                return;
            }
            std::string text = error ? error->message : "no answer";
            if (error) g_error_free(error);
            (*done)("The status-notifier tray did not take the tray icon: " + text);
        },
        std::make_unique<Done>(std::move(done)).release());
}

// Emitting consumes the floating `parameters`. With no connection left nobody would take them, so
// they are sunk and released here to avoid a leak.
void TrayIcon::signal_item(const char* name, GVariant* parameters) {
    if (bus_)
        g_dbus_connection_emit_signal(bus_.get(), nullptr, kItemPath, kItemInterface, name, parameters, nullptr);
    else if (parameters)
        g_variant_unref(g_variant_ref_sink(parameters));
}

// The new value is stored before the signal, here and in the other setters, because the signal
// only tells the tray to read the property again.
void TrayIcon::set_icon(std::shared_ptr<const ImageResource> icon) {
    options_.icon = std::move(icon);
    signal_item("NewIcon");
}

// The menu must be in place before menu_changed(), which numbers the nodes from options_.menu.
void TrayIcon::set_menu(std::shared_ptr<MenuNode> menu) {
    options_.menu = std::move(menu);
    menu_changed();
    signal_item("NewMenu");
}

void TrayIcon::set_tooltip(std::string tooltip) {
    options_.tooltip = std::move(tooltip);
    signal_item("NewToolTip");
}

void TrayIcon::set_title(std::string title) {
    options_.title = std::move(title);
    signal_item("NewTitle");
}

// Hiding only changes the status: the item stays registered and exported, so showing it again
// needs no new registration. Unlike the other item signals sent here, this one carries the new
// value.
void TrayIcon::set_visible(bool visible) {
    visible_ = visible;
    signal_item("NewStatus", g_variant_new("(s)", visible ? "Active" : "Passive"));
}

// Numbers the nodes by position. A root holding File (with Open and Quit) and Help gives File 1,
// Open 2, Quit 3 and Help 4. Slot 0 is there even without a menu, as an empty pointer. The
// pointers are weak, so the table keeps no removed node alive; its id then simply finds nothing.
void TrayIcon::reindex() {
    menu_ids_.assign(1, options_.menu);
    // Depth first, so that each node keeps its id for as long as the layout keeps its shape.
    std::function<void(const std::shared_ptr<MenuNode>&)> walk = [&](const std::shared_ptr<MenuNode>& node) {
        for (const auto& child : node->children) {
            menu_ids_.push_back(child);
            if (child->is_menu()) walk(child);
        }
    };
    if (options_.menu) walk(options_.menu);
}

// Must run after any change to the nodes, since an added or removed node shifts the ids behind it.
// The ids and the revision are brought up to date before the signal, because the tray answers it
// with GetLayout, which reports both. Parent 0 in the signal means that the whole layout changed.
void TrayIcon::menu_changed() {
    reindex();
    ++revision_;
    if (bus_)
        g_dbus_connection_emit_signal(bus_.get(), nullptr, kMenuPath, kMenuInterface, "LayoutUpdated",
                                      g_variant_new("(ui)", revision_, 0), nullptr);
}

// The tray passes only a point, so the rectangle sent to the page has that point as its corner and
// no size. Without a handler the click is dropped.
void TrayIcon::click(const char* button, int x, int y) {
    if (!options_.action) return;
    const Json event = {{"type", "Click"}, {"id", options_.id}, {"position", {{"x", x}, {"y", y}}},
                        {"rect", {{"position", {{"x", x}, {"y", y}}}, {"size", {{"width", 0}, {"height", 0}}}}},
                        {"button", button}, {"buttonState", "Up"}};
    options_.action->send(event.dump());
}

void TrayIcon::on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto& self = *static_cast<TrayIcon*>(data);
    const std::string name = method;
    // The protocol names actions, not buttons, so the button is derived from the method. Scroll is
    // acknowledged without effect.
    if (name == "Activate" || name == "SecondaryActivate" || name == "ContextMenu") {
        gint x = 0, y = 0;
        g_variant_get(parameters, "(ii)", &x, &y);
        self.click(name == "Activate" ? "Left" : name == "SecondaryActivate" ? "Middle" : "Right", x, y);
    }
    // Every call must be answered, or the caller waits until its timeout; null stands for an empty
    // reply.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* TrayIcon::on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                     GError**, gpointer data) {
    const auto& self = *static_cast<TrayIcon*>(data);
    const auto& o = self.options_;
    const std::string p = name;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(o.id.c_str());
    if (p == "Title") return g_variant_new_string(o.title.c_str());
    if (p == "Status") return g_variant_new_string(self.visible_ ? "Active" : "Passive");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconPixmap") return pixmaps(o.icon);
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return pixmaps(nullptr);
    // The four parts are icon name, pixmaps, title and text; the tooltip goes in the title and the
    // rest stays empty.
    if (p == "ToolTip")
        return g_variant_new("(s@a(iiay)ss)", "", pixmaps(nullptr), o.tooltip.c_str(), "");
    // True asks the tray to open the menu on a left click instead of calling Activate. Without a
    // menu it is false, so that the click still reaches the page.
    if (p == "ItemIsMenu") return g_variant_new_boolean(o.menu && o.menu_on_left_click);
    if (p == "Menu") return g_variant_new_object_path(kMenuPath);
    return g_variant_new_string("");  // the icon names: this item sends pixmaps only
}

GVariant* TrayIcon::item_properties(int id) {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    // The id comes from the tray and may be out of range or refer to a node that is gone; both
    // give a null node and, except for id 0, an empty property list.
    const auto node = id >= 0 && std::size_t(id) < menu_ids_.size() ? menu_ids_[id].lock() : nullptr;
    // The root comes first because it is only a container: it has no label, and it must be
    // answered even when no menu is set.
    if (id == 0) {
        g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
    } else if (node && is_separator(*node)) {
        g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("separator"));
    } else if (node) {
        g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(dbusmenu_label(*node).c_str()));
        g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(node->enabled));
        g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
        if (node->kind == MenuNode::Kind::Check) {
            g_variant_builder_add(&props, "{sv}", "toggle-type", g_variant_new_string("checkmark"));
            g_variant_builder_add(&props, "{sv}", "toggle-state", g_variant_new_int32(node->checked ? 1 : 0));
        }
        if (node->is_menu())
            g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
    }
    return g_variant_builder_end(&props);
}

// `depth` counts the levels of children to include: 0 gives the item alone, 1 adds its direct
// children, and a negative value goes all the way down. An unknown id yields an item without
// properties or children.
GVariant* TrayIcon::layout(int id, int depth) {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    const auto node = id >= 0 && std::size_t(id) < menu_ids_.size() ? menu_ids_[id].lock() : nullptr;
    if (node && depth != 0) {
        for (const auto& child : node->children) {
            // Turns the child back into its id by searching the table. A child added since the
            // last reindex() has no id yet and is left out until menu_changed() runs.
            const auto at = std::find_if(menu_ids_.begin(), menu_ids_.end(),
                                         [&](const auto& weak) { return weak.lock() == child; });
            if (at != menu_ids_.end())
                g_variant_builder_add(&children, "v", layout(int(at - menu_ids_.begin()), depth < 0 ? -1 : depth - 1));
        }
    }
    return g_variant_new("(i@a{sv}av)", id, item_properties(id), &children);
}

void TrayIcon::on_menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto& self = *static_cast<TrayIcon*>(data);
    const std::string name = method;
    if (name == "GetLayout") {
        gint parent = 0, depth = -1;
        // The null skips the list of wanted property names; the reply carries all properties.
        g_variant_get(parameters, "(ii@as)", &parent, &depth, nullptr);
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(u@(ia{sv}av))", self.revision_, self.layout(parent, depth)));
    } else if (name == "GetGroupProperties") {
        GVariantIter* ids = nullptr;
        g_variant_get(parameters, "(aias)", &ids, nullptr);
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("a(ia{sv})"));
        gint id = 0;
        while (g_variant_iter_next(ids, "i", &id)) g_variant_builder_add(&list, "(i@a{sv})", id, self.item_properties(id));
        // The "ai" format allocates the iterator, so it has to be freed here.
        g_variant_iter_free(ids);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &list));
    } else if (name == "GetProperty") {
        gint id = 0;
        const gchar* property = nullptr;
        g_variant_get(parameters, "(i&s)", &id, &property);
        // The new dictionary is floating; sinking it makes it ours to release. The value looked up
        // has a reference of its own and outlives the dictionary.
        GVariant* props = g_variant_ref_sink(self.item_properties(id));
        GVariant* value = g_variant_lookup_value(props, property, nullptr);
        g_variant_unref(props);
        // The reply must hold some value, so a property that the item lacks is answered with an
        // empty string.
        if (!value) value = g_variant_new_string("");
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    } else if (name == "Event") {
        gint id = 0;
        const gchar* event = nullptr;
        g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
        // The tray gets its answer before the action runs, so it does not wait for whatever the
        // item does.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        // Locking keeps the node alive while it is activated, even if the action replaces the
        // menu. Id 0 is the root and cannot be clicked.
        const auto node = id > 0 && std::size_t(id) < self.menu_ids_.size() ? self.menu_ids_[id].lock() : nullptr;
        // Other events, such as hovering or opening, are ignored. Enabled state and kind are
        // checked again because the tray may be showing an older layout.
        if (node && std::string(event) == "clicked" && node->enabled && !node->is_menu()) activate(self.app_, *node, "");
    } else if (name == "EventGroup") {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    } else if (name == "AboutToShow") {
        // No update is ever needed at this point, because menu_changed() announces changes as they
        // happen.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (name == "AboutToShowGroup") {
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                      g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    } else {
        // GIO itself refuses methods that kMenuXml does not declare, so this catches only a
        // declared one without a branch above.
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    }
}

GVariant* TrayIcon::on_menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                     GError**, gpointer) {
    const std::string p = name;
    if (p == "Version") return g_variant_new_uint32(3);
    if (p == "TextDirection") return g_variant_new_string("ltr");
    if (p == "Status") return g_variant_new_string("normal");
    // What remains is IconThemePath, a list of strings, answered with an empty list.
    return g_variant_new_strv(nullptr, 0);
}

}  // namespace window_shell::modules
