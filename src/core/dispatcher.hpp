// The command dispatcher: decides whether a call is served, finds its command by exact name and starts
// the command's task without waiting.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "core/command.hpp"
#include "window_shell/invoke.hpp"

namespace tamrik {

using CommandTable = std::unordered_map<std::string_view, CommandTask>;

// The shell's commands, fixed when the program is built.
const CommandTable& command_table();

// The label of the main window and its webview, and the origin of the bundle's page.
inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kAppOrigin = "app://localhost";

// True for a URL of the app origin itself: "app://localhost" followed by the end, a path, a query or a
// fragment (so "app://localhost.evil" and "app://localhost:99" are other origins). Inline, so that the
// readers that ask it (the app scheme's requests) do not link the command table with it.
inline bool is_app_origin(std::string_view url) {
    if (url.substr(0, kAppOrigin.size()) != kAppOrigin) return false;
    url.remove_prefix(kAppOrigin.size());
    return url.empty() || url.front() == '/' || url.front() == '?' || url.front() == '#';
}
// True when the call comes from the main webview's own app page.
bool is_served_caller(const window_shell::Invoke& invoke);

// Takes the call (moves it out) and returns true when it started its command (which answers at once
// or from a worker, see CommandTask); false leaves the call for the window shell to reject with
// "Command {cmd} not found".
bool dispatch_command(window_shell::Invoke& invoke, const CommandTable& table);
bool dispatch_command(window_shell::Invoke& invoke);

// The application is exiting: from now on every served call is rejected with kExitingText, and no
// command starts.
void stop_taking_calls();
inline constexpr std::string_view kExitingText = "The application is exiting";

// The window shell's command handler.
bool invoke_handler(window_shell::Invoke& invoke);

}  // namespace tamrik
