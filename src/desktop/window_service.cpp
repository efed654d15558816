#include "desktop/window_service.hpp"

#include <functional>

#include <fmt/format.h>

#include "core/logging.hpp"

namespace tamrik::window_service {
namespace {

constexpr const char* kWindowGone = "the calling window is gone";

auto logger() { return logging::target("window_service"); }

// Hands one request to the window shell, which posts it to the event loop; only a window that can no
// longer be reached refuses it.
ApiResponse request(const WindowPtr& window, const char* error_format, const std::function<void(window_shell::Window&)>& apply) {
    if (!window) return ApiResponse::failure(fmt::format(fmt::runtime(error_format), kWindowGone));
    apply(*window);
    return ApiResponse::success_unit();
}

}  // namespace

ApiResponse window_minimize(WindowPtr window) {
    logger()->info("Minimizing window");
    return request(window, "Error minimizing window: {}", [](auto& w) { w.minimize(); });
}

ApiResponse window_maximize(WindowPtr window) {
    logger()->info("Maximizing window");
    return request(window, "Error maximizing window: {}", [](auto& w) { w.maximize(); });
}

ApiResponse window_restore(WindowPtr window) {
    logger()->info("Restoring window");
    return request(window, "Error restoring window: {}", [](auto& w) { w.unmaximize(); });
}

ApiResponse window_set_title(WindowPtr window, const std::string& title) {
    logger()->info("Setting window title: {}", title);
    return request(window, "Error setting title: {}", [&title](auto& w) { w.set_title(title); });
}

ApiResponse window_set_always_on_top(WindowPtr window, bool enabled) {
    logger()->info("Setting always on top: {}", enabled);
    return request(window, "Error setting always on top: {}", [enabled](auto& w) { w.set_keep_above(enabled); });
}

ApiResponse app_exit(std::shared_ptr<window_shell::App> app) {
    logger()->info("Exiting application");
    // The loop runs the shut-down step and ends the process with code 0; the answer does not wait for it.
    if (app) app->exit(0);
    return ApiResponse::success_unit();
}

}  // namespace tamrik::window_service
