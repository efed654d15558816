// Start-up, the setup step, the menu and the run-event handler of the shell.
#pragma once

#include <optional>
#include <string>

#include "window_shell/app.hpp"

namespace tamrik {

// Prepares the process, builds the application and runs its event loop; ends the process with the
// loop's exit code.
[[noreturn]] void run();

std::optional<std::string> setup_app(window_shell::App& app);
void handle_menu_event(window_shell::App& app, const std::string& id);
void handle_run_event(window_shell::App& app, const window_shell::RunEvent& event);
// Rolls back every open transaction when the main webview starts loading a page.
void handle_main_page_load(window_shell::App& app, window_shell::Webview& webview,
                           const window_shell::PageLoadEvent& event);

}  // namespace tamrik
