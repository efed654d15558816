#include "desktop/system_service_open.hpp"

#include <fmt/format.h>

#include "core/logging.hpp"
#include "window_shell/plugins.hpp"

namespace tamrik::system_service {

ApiResponse shell_open(std::shared_ptr<window_shell::App> app, const std::string& target) {
    logging::target("system_service")->info("shell_open: {}", target);
    auto plugin = app ? app->state<window_shell::OpenerPlugin>() : nullptr;
    const auto failure = plugin ? plugin->open(target) : std::optional<std::string>("no launcher is registered");
    if (failure) return ApiResponse::failure(fmt::format("Error opening '{}': {}", target, *failure));
    return ApiResponse::success_unit();
}

}  // namespace tamrik::system_service
