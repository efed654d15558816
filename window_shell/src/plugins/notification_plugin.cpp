// Desktop notifications: a Notify call to the session bus's notification service. The call is made from
// the main loop and never awaited; no service, or a refusal, is not reported to anyone.
#include <gio/gio.h>

#include <memory>
#include <utility>

#include "../app_impl.hpp"
#include "window_shell/desktop_plugins.hpp"

namespace window_shell {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr gint32 kServerDefaultTimeout = -1;

struct Outgoing {
    std::string app_name;
    Notification notification;
};

void sent(GObject* bus, GAsyncResult* result, gpointer) {
    if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr)) g_variant_unref(reply);
}

void bus_ready(GObject*, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<Outgoing> outgoing(static_cast<Outgoing*>(data));
    GDBusConnection* bus = g_bus_get_finish(result, nullptr);
    if (!bus) return;
    const auto& n = outgoing->notification;
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    GVariant* parameters = g_variant_new("(susssasa{sv}i)", outgoing->app_name.c_str(), guint32(0), "",
                                         n.title.c_str(), n.body ? n.body->c_str() : "", &actions, &hints,
                                         kServerDefaultTimeout);
    g_dbus_connection_call(bus, kService, kPath, kInterface, "Notify", parameters, G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, sent, nullptr);
    g_object_unref(bus);
}

class DbusNotifications final : public NotificationPlugin {
public:
    void notify(App& app, Notification notification) override {
        auto* impl = dynamic_cast<AppImpl*>(&app);
        Outgoing outgoing{impl ? impl->context().product_name : std::string(), std::move(notification)};
        app.run_on_main([outgoing = std::move(outgoing)]() mutable {
            // The pending bus request owns the notification until it is sent or dropped.
            g_bus_get(G_BUS_TYPE_SESSION, nullptr, bus_ready, std::make_unique<Outgoing>(std::move(outgoing)).release());
        });
    }
};

}  // namespace

std::shared_ptr<NotificationPlugin> notification_plugin() { return std::make_shared<DbusNotifications>(); }

}  // namespace window_shell
