/*
 * Logs the title and hands title and body to the notification plug-in when one is registered; a
 * null app or a missing plug-in sends nothing and still answers success.
 */
#include "desktop/notification_service.hpp"

#include "core/logging.hpp"
#include "window_shell/plugins.hpp"

namespace tamrik::notification_service {

ApiResponse notification_send(std::shared_ptr<window_shell::App> app, const std::string& title,
                              const std::optional<std::string>& body) {
    logging::target("notification_service")->info("Sending notification: {}", title);
    if (auto plugin = app ? app->state<window_shell::NotificationPlugin>() : nullptr)
        plugin->notify(*app, window_shell::Notification{title, body});
    return ApiResponse::success_unit();
}

}  // namespace tamrik::notification_service
