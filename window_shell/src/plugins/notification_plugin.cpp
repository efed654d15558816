// Desktop notifications: a Notify call to the session bus's notification service. The call is made from
// the main loop and never awaited; no service, or a refusal, is not reported to anyone.
#include <gio/gio.h>

#include <deque>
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

void send(GDBusConnection* bus, const Outgoing& outgoing) {
    const auto& n = outgoing.notification;
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    GVariant* parameters = g_variant_new("(susssasa{sv}i)", outgoing.app_name.c_str(), guint32(0), "",
                                         n.title.c_str(), n.body ? n.body->c_str() : "", &actions, &hints,
                                         kServerDefaultTimeout);
    g_dbus_connection_call(bus, kService, kPath, kInterface, "Notify", parameters, G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, sent, nullptr);
}

// Notifications reach the service in the order the page sent them: they wait in one queue, touched only
// on the main thread, while the bus connection is being made, and then all go out on that one connection
// (calls on one connection are delivered in order; separate asynchronous connects finish in any order).
class DbusNotifications final : public NotificationPlugin,
                                public std::enable_shared_from_this<DbusNotifications> {
public:
    ~DbusNotifications() override {
        if (bus_) g_object_unref(bus_);
    }

    void notify(App& app, Notification notification) override {
        auto* impl = dynamic_cast<AppImpl*>(&app);
        Outgoing outgoing{impl ? impl->context().product_name : std::string(), std::move(notification)};
        app.run_on_main([self = weak_from_this(), outgoing = std::move(outgoing)]() mutable {
            if (auto plugin = self.lock()) plugin->enqueue(std::move(outgoing));
        });
    }

private:
    void enqueue(Outgoing outgoing) {
        if (bus_ && g_dbus_connection_is_closed(bus_)) {
            g_object_unref(bus_);
            bus_ = nullptr;
        }
        if (bus_) return send(bus_, outgoing);
        pending_.push_back(std::move(outgoing));
        if (connecting_) return;
        connecting_ = true;
        g_bus_get(G_BUS_TYPE_SESSION, nullptr, bus_ready,
                  new std::weak_ptr<DbusNotifications>(weak_from_this()));
    }

    static void bus_ready(GObject*, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<std::weak_ptr<DbusNotifications>> self(static_cast<std::weak_ptr<DbusNotifications>*>(data));
        GDBusConnection* bus = g_bus_get_finish(result, nullptr);
        auto plugin = self->lock();
        if (!plugin) {
            if (bus) g_object_unref(bus);
            return;
        }
        plugin->connecting_ = false;
        plugin->bus_ = bus;  // none when no session bus: what waited is dropped, as a refusal would be
        for (const auto& outgoing : plugin->pending_)
            if (bus) send(bus, outgoing);
        plugin->pending_.clear();
    }

    GDBusConnection* bus_ = nullptr;
    bool connecting_ = false;
    std::deque<Outgoing> pending_;
};

}  // namespace

std::shared_ptr<NotificationPlugin> notification_plugin() { return std::make_shared<DbusNotifications>(); }

}  // namespace window_shell
