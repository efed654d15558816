// Opening a URL, file or folder with the desktop's default handler.
#pragma once

#include <memory>
#include <string>

#include "core/types.hpp"
#include "window_shell/app.hpp"

namespace tamrik::system_service {

// The target goes to the launcher unchanged in meaning: any scheme, any path. Success once a launcher
// has started; what it then does is not awaited.
ApiResponse shell_open(std::shared_ptr<window_shell::App> app, const std::string& target);

}  // namespace tamrik::system_service
