#include "core/dispatcher.hpp"

#include <atomic>

namespace tamrik {
namespace {
std::atomic<bool> calls_stopped{false};
}  // namespace

void stop_taking_calls() { calls_stopped.store(true); }

bool is_served_caller(const window_shell::Invoke& invoke) {
    // The calling document's own URL, bound to its token by the window shell: never the view's address
    // at the time of the call.
    return invoke.webview_label == kMainLabel && is_app_origin(invoke.url);
}

bool dispatch_command(window_shell::Invoke& invoke, const CommandTable& table) {
    if (!is_served_caller(invoke)) return false;
    if (calls_stopped.load()) {
        invoke.reply.reject(std::string(kExitingText));
        return true;
    }
    // unordered_map compares the whole name byte for byte; names outside 4..30 bytes are never in it.
    auto it = table.find(invoke.cmd);
    if (it == table.end()) return false;
    it->second(invoke);
    return true;
}

bool dispatch_command(window_shell::Invoke& invoke) { return dispatch_command(invoke, command_table()); }

bool invoke_handler(window_shell::Invoke& invoke) { return dispatch_command(invoke); }

}  // namespace tamrik
