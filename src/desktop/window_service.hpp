// Commands on the window that holds the calling page, and the application's exit.
#pragma once

#include <memory>
#include <string>

#include "core/types.hpp"
#include "window_shell/app.hpp"

namespace tamrik::window_service {

using WindowPtr = std::shared_ptr<window_shell::Window>;

ApiResponse window_minimize(WindowPtr window);
ApiResponse window_maximize(WindowPtr window);
ApiResponse window_restore(WindowPtr window);
ApiResponse window_set_title(WindowPtr window, const std::string& title);
ApiResponse window_set_always_on_top(WindowPtr window, bool enabled);
ApiResponse app_exit(std::shared_ptr<window_shell::App> app);

}  // namespace tamrik::window_service
