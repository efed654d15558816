// Tray icons on the desktop's status-notifier tray: each one a StatusNotifierItem on the session bus with
// its menu exported as com.canonical.dbusmenu, registered with the org.kde.StatusNotifierWatcher.
// Main thread only.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../gobject_ptr.hpp"
#include "menu_model.hpp"
#include "resource_table.hpp"
#include "window_shell/invoke.hpp"

namespace window_shell {
class AppImpl;
}

namespace window_shell::modules {

inline constexpr const char* kStatusNotifierWatcher = "org.kde.StatusNotifierWatcher";

class TrayIcon {
public:
    struct Options {
        std::string id;
        std::shared_ptr<const ImageResource> icon;
        std::shared_ptr<MenuNode> menu;
        std::string tooltip;
        std::string title;
        bool menu_on_left_click = true;
        std::optional<Channel> action;  // the page's handler of clicks
    };
    // Exports the item on `bus`, a connection of its own, under a name of its own; register_with_watcher()
    // then announces it.
    TrayIcon(AppImpl& app, GDBusConnection* bus, Options options);
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    // Asks the watcher to show the item; `done` gets an error text, or none when the watcher took it.
    void register_with_watcher(std::function<void(std::optional<std::string>)> done);
    // Leaves the bus: the tray forgets the item.
    void remove();

    const std::string& id() const { return options_.id; }
    const std::string& bus_name() const { return bus_name_; }
    std::uint32_t rid = 0;

    void set_icon(std::shared_ptr<const ImageResource> icon);
    void set_menu(std::shared_ptr<MenuNode> menu);
    void set_tooltip(std::string tooltip);
    void set_title(std::string title);
    void set_visible(bool visible);
    void set_menu_on_left_click(bool on_left) { options_.menu_on_left_click = on_left; }
    // A menu node changed: the tray asks for the layout again.
    void menu_changed();

private:
    static void on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                      GError**, gpointer self);
    static void on_menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* on_menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                      GError**, gpointer self);

    void signal_item(const char* name, GVariant* parameters = nullptr);
    void click(const char* button, int x, int y);
    GVariant* layout(int id, int depth);
    GVariant* item_properties(int id);
    void reindex();

    AppImpl& app_;
    Options options_;
    bool visible_ = true;
    GObjectPtr<GDBusConnection> bus_;
    std::string bus_name_;
    guint name_owner_ = 0;
    guint item_registration_ = 0;
    guint menu_registration_ = 0;
    std::uint32_t revision_ = 1;
    std::vector<std::weak_ptr<MenuNode>> menu_ids_;  // dbusmenu ids: 0 is the root, the others in layout order
};

// The tray icons by id; they stay until removed by id, whether or not the page still holds their rid.
class TrayState {
public:
    std::map<std::string, std::shared_ptr<TrayIcon>> icons;
    std::uint64_t next_id = 1;

    void menus_changed() {
        for (auto& [id, icon] : icons) icon->menu_changed();
    }
};

}  // namespace window_shell::modules
