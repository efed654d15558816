// The tray commands: tray icons on the desktop's status-notifier tray where one runs; otherwise creating
// one is a clear error.
#include <gio/gio.h>

#include "../app_impl.hpp"
#include "module_call.hpp"
#include "tray_icon.hpp"

namespace window_shell::modules {

namespace {

// The owner query blocks its thread, so a stalled bus holds up the creation of an icon for at most
// two seconds at that step.
constexpr int kBusCallTimeoutMs = 2000;

// Asks the bus daemon whether the watcher name has an owner, a question that does not start the
// service. A failed or timed-out call gives a null reply and counts as no tray.
bool status_notifier_tray_runs(GDBusConnection* bus) {
    GVariant* owner = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", kStatusNotifierWatcher), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs, nullptr, nullptr);
    // A gboolean, not a bool: "(b)" makes g_variant_get write a whole gboolean, which is wider
    // than a C++ bool.
    gboolean has = FALSE;
    if (owner) {
        g_variant_get(owner, "(b)", &has);
        g_variant_unref(owner);
    }
    return has;
}

// A connection of its own for each tray icon: the item's object paths are fixed by the protocol, so two
// icons cannot share one connection.
GObjectPtr<GDBusConnection> own_session_connection(std::string* error) {
    // Has to start as null for GLib to fill it. Without an address the connection step is skipped,
    // so at most one of the two calls sets it.
    GError* failure = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &failure);
    // Opened by address because g_bus_get_sync would hand back the connection shared by the whole
    // process. The message-bus flag makes GDBus say Hello, which gives this connection its own
    // unique name.
    GDBusConnection* bus =
        address ? g_dbus_connection_new_for_address_sync(
                      address,
                      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                      nullptr, nullptr, &failure)
                : nullptr;
    g_free(address);
    if (!bus) {
        *error = failure ? failure->message : "no session bus";
        if (failure) g_error_free(failure);
    }
    return GObjectPtr<GDBusConnection>::adopt(bus);
}

// A missing key, a value of another type and an empty string all give "", so callers cannot tell
// them apart.
std::string optional_text(const Json& args, const char* key) {
    const auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : "";
}

// The menu of a "menu" value [rid, kind]; null for null. Rejects the call when it names no menu.
std::optional<std::shared_ptr<MenuNode>> menu_value(const ModuleCall& m, const Json& value) {
    // Two kinds of nothing: a filled optional with a null pointer means "no menu", while nullopt
    // means the call is already rejected and the caller must only return.
    if (value.is_null()) return std::shared_ptr<MenuNode>();
    // Only the rid is read, so [7] and [7, "Menu"] are treated alike: the node found under 7
    // decides through is_menu().
    if (value.is_array() && !value.empty() && value[0].is_number_unsigned()) {
        auto node = m.app.resources().get<MenuNode>(value[0].get<std::uint32_t>());
        if (node && node->is_menu()) return node;
    }
    m.reject("invalid args `menu` for command `" + m.command + "`: expected the [rid, kind] of a menu");
    return std::nullopt;
}

// Gives a rid under which the resource table really holds this icon. If the icon's stored rid is 7
// but the table has nothing or something else there, the icon is added again and keeps the new
// rid.
std::uint32_t rid_of(AppImpl& app, const std::shared_ptr<TrayIcon>& icon) {
    if (app.resources().get<TrayIcon>(icon->rid) != icon) icon->rid = app.resources().add(icon);
    return icon->rid;
}

// The bus, tray, id, icon and menu checks come before the icon is built, so a rejection there has
// nothing to undo. Once registration starts, the answer comes from its callback, not from this
// function.
void create(ModuleCall& m) {
    std::string error;
    auto bus = own_session_connection(&error);
    if (!bus) {
        m.reject("No session bus for the tray icon: " + error);
        return;
    }
    if (!status_notifier_tray_runs(bus.get())) {
        m.reject("No status-notifier tray runs on this desktop: org.kde.StatusNotifierWatcher is not on the "
                 "session bus");
        return;
    }
    const auto options_it = m.args.find("options");
    const Json options = options_it != m.args.end() && options_it->is_object() ? *options_it : Json::object();
    TrayIcon::Options o;
    TrayState& trays = m.app.trays();
    o.id = optional_text(options, "id");
    // With next_id at 3 the icon becomes "tray-3" and the counter moves to 4. A caller may have
    // used that name itself, so the duplicate test below covers generated ids too.
    if (o.id.empty()) o.id = "tray-" + std::to_string(trays.next_id++);
    if (trays.icons.count(o.id)) {
        m.reject("A tray icon with the id " + o.id + " already exists");
        return;
    }
    if (const auto icon = options.find("icon"); icon != options.end() && !icon->is_null())
        if (!(o.icon = m.image_value(*icon))) return;
    // An explicit null passes through menu_value as well and leaves the icon without a menu.
    if (const auto menu = options.find("menu"); menu != options.end()) {
        const auto node = menu_value(m, *menu);
        if (!node) return;
        o.menu = *node;
    }
    o.tooltip = optional_text(options, "tooltip");
    o.title = optional_text(options, "title");
    // Two spellings of one option. When both are booleans the later one wins: menuOnLeftClick true
    // with showMenuOnLeftClick false gives false.
    for (const char* key : {"menuOnLeftClick", "showMenuOnLeftClick"})
        if (const auto it = options.find(key); it != options.end() && it->is_boolean()) o.menu_on_left_click = it->get<bool>();
    // The handler is optional: without a string that parses as a channel id, the icon is still
    // created and its action stays unset.
    if (const auto handler = m.args.find("handler"); handler != m.args.end() && handler->is_string())
        if (const auto id = parse_channel_id(handler->get<std::string>())) o.action = m.call.channel(*id);

    auto icon = std::make_shared<TrayIcon>(m.app, bus.get(), std::move(o));
    if (const auto visible = options.find("visible"); visible != options.end() && visible->is_boolean())
        icon->set_visible(visible->get<bool>());
    // Both entries are made before registration because its callback uses them: success reports
    // the rid, failure takes both out again.
    icon->rid = m.app.resources().add(icon);
    trays.icons[icon->id()] = icon;
    // The callback holds the icon, so it stays alive until the answer even if it is removed by id
    // meanwhile. The reply is copied because the ModuleCall may be gone by then.
    icon->register_with_watcher([&app = m.app, reply = m.call.reply, icon](std::optional<std::string> failure) {
        if (failure) {
            app.trays().icons.erase(icon->id());
            app.resources().close(icon->rid);
            icon->remove();
            reply.reject(*failure);
        } else {
            // The page gets the pair of rid and id: rid 5 and id "main" give [5,"main"].
            reply.resolve(Json::array({icon->rid, icon->id()}).dump());
        }
    });
}

std::shared_ptr<TrayIcon> icon_arg(const ModuleCall& m) {
    const auto rid = m.rid_arg();
    if (!rid) return nullptr;
    auto icon = m.app.resources().get<TrayIcon>(*rid);
    if (!icon) m.reject("resource id " + std::to_string(*rid) + " is invalid");
    return icon;
}

}  // namespace

// The result tells whether the command belongs to this module, not whether it succeeded: a
// rejected command also returns true.
bool tray_module(ModuleCall& m) {
    const std::string& c = m.command;
    if (c == "new") {
        create(m);
        return true;
    }
    if (c == "get_by_id" || c == "remove_by_id") {
        const auto id = m.text_arg("id");
        if (!id) return true;
        auto& icons = m.app.trays().icons;
        const auto it = icons.find(*id);
        if (c == "get_by_id") {
            m.resolve(it == icons.end() ? Json(nullptr) : Json(rid_of(m.app, it->second)));
        } else {
            // The entry is erased last because remove() and close() still reach the icon through
            // the iterator. An unknown id is no error and resolves to null too.
            if (it != icons.end()) {
                it->second->remove();
                m.app.resources().close(it->second->rid);
                icons.erase(it);
            }
            m.resolve(nullptr);
        }
        return true;
    }
    const auto setters = {"set_icon", "set_icon_with_as_template", "set_menu", "set_tooltip", "set_title",
                          "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click"};
    // The list holds C strings, but comparing them with the std::string c compares their text, not
    // their addresses.
    if (std::find(setters.begin(), setters.end(), c) == setters.end()) return false;
    const auto icon = icon_arg(m);
    if (!icon) return true;
    if (c == "set_icon" || c == "set_icon_with_as_template") {
        const auto it = m.args.find("icon");
        std::shared_ptr<const ImageResource> image;
        // A missing or null icon leaves the image null, and that null is passed on to set_icon.
        if (it != m.args.end() && !it->is_null() && !(image = m.image_value(*it))) return true;
        icon->set_icon(std::move(image));
    } else if (c == "set_menu") {
        const auto it = m.args.find("menu");
        const auto menu = menu_value(m, it == m.args.end() ? Json(nullptr) : *it);
        if (!menu) return true;
        icon->set_menu(*menu);
    } else if (c == "set_tooltip") {
        icon->set_tooltip(optional_text(m.args, "tooltip"));
    } else if (c == "set_title") {
        icon->set_title(optional_text(m.args, "title"));
    } else if (c == "set_visible") {
        const auto it = m.args.find("visible");
        if (it == m.args.end() || !it->is_boolean()) {
            m.reject("invalid args `visible` for command `set_visible`: expected a boolean");
            return true;
        }
        icon->set_visible(it->get<bool>());
    } else if (c == "set_show_menu_on_left_click") {
        const auto it = m.args.find("onLeft");
        // Only an explicit false turns this off; a missing or non-boolean value counts as true,
        // whereas set_visible rejects it.
        icon->set_menu_on_left_click(it == m.args.end() || !it->is_boolean() || it->get<bool>());
    }
    // set_temp_dir_path: the icon travels over the bus as pixels, no file is written for it.
    // set_icon_as_template: template icons are a macOS notion.
    m.resolve(nullptr);
    return true;
}

}  // namespace window_shell::modules
