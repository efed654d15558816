// Tray icons live on the desktop's status-notifier tray; where none runs, creating one is a clear error.
#include <gio/gio.h>

#include "../app_impl.hpp"
#include "module_call.hpp"

namespace window_shell::modules {

namespace {
constexpr const char* kStatusNotifierWatcher = "org.kde.StatusNotifierWatcher";

bool status_notifier_tray_runs() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GVariant* owner = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", kStatusNotifierWatcher), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    gboolean has = FALSE;
    if (owner) {
        g_variant_get(owner, "(b)", &has);
        g_variant_unref(owner);
    }
    g_object_unref(bus);
    return has;
}
}  // namespace

bool tray_module(ModuleCall& m) {
    const std::string& c = m.command;
    if (c == "new") {
        if (!status_notifier_tray_runs())
            m.reject("No status-notifier tray runs on this desktop: org.kde.StatusNotifierWatcher is not on the "
                     "session bus");
        else
            m.reject("Tray icons are not supported by this window shell yet");
    } else if (c == "get_by_id") {
        m.resolve(nullptr);  // no tray icon exists
    } else if (c == "remove_by_id") {
        m.resolve(nullptr);
    } else {
        const auto rid = m.args.find("rid");
        // No tray icon is ever created, so no resource id names one.
        if (rid != m.args.end() && rid->is_number_unsigned())
            m.reject("resource id " + std::to_string(rid->get<std::uint64_t>()) + " is invalid");
        else
            m.reject("invalid args `rid` for command `" + c + "`: expected a resource id");
    }
    return true;
}

}  // namespace window_shell::modules
