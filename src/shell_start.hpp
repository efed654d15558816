// Start-up, the setup step, the menu and the run-event handler of the shell.
#pragma once

#include <optional>
#include <string>

#include "window_shell/app.hpp"

namespace tamrik {

// What the shell is before it runs: its builder, with every hook, scheme and state, and its context.
struct ShellStart {
    window_shell::Builder builder;
    window_shell::Context context;
};

// Prepares the process (logger, log store, current folder, the bundle) and gives the shell to build.
ShellStart prepare_shell();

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
