// Desktop notifications: sent in the background, never awaited.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/types.hpp"
#include "window_shell/app.hpp"

namespace tamrik::notification_service {

// Success once handed over, whether or not a notification service is there to show it.
ApiResponse notification_send(std::shared_ptr<window_shell::App> app, const std::string& title,
                              const std::optional<std::string>& body);

}  // namespace tamrik::notification_service
