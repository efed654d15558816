// Message boxes: a notice with OK, and a warning with OK and Cancel that answers the choice.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/command.hpp"
#include "window_shell/plugins.hpp"

namespace tamrik::dialog_service {

using AppPtr = std::shared_ptr<window_shell::App>;

// "warning" and "error" exactly; anything else, or nothing, is info.
window_shell::MessageBox::Kind message_kind(const std::optional<std::string>& kind);

// Both answer once the box is closed, from the main loop: no thread waits while a box is open.
CommandOutcome show_message_dialog(AppPtr app, Later later, const std::string& title, const std::string& message,
                                   const std::optional<std::string>& kind);
CommandOutcome show_confirm_dialog(AppPtr app, Later later, const std::string& title, const std::string& message);

}  // namespace tamrik::dialog_service
