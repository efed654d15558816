// Reading and writing the desktop clipboard's text.
#pragma once

#include <memory>
#include <string>

#include "core/types.hpp"
#include "window_shell/app.hpp"

namespace tamrik::clipboard_service {

using AppPtr = std::shared_ptr<window_shell::App>;

// The clipboard's text; every failure reads as the empty text.
ApiResponse clipboard_read_text(AppPtr app);
ApiResponse clipboard_write_text(AppPtr app, const std::string& text);

}  // namespace tamrik::clipboard_service
