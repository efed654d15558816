#include "core/dispatcher.hpp"


namespace tamrik {

bool is_served_caller(const window_shell::Invoke& invoke) {
    if (invoke.webview_label != kMainLabel) return false;
    // The calling document's own URL (bound to its token by the window shell, never the view's address
    // at the time of the call) must be of the app origin itself: "app://localhost" followed by the end, a
    // path, a query or a fragment (so "app://localhost.evil" and "app://localhost:99" are other origins).
    std::string_view url = invoke.url;
    if (url.substr(0, kAppOrigin.size()) != kAppOrigin) return false;
    url.remove_prefix(kAppOrigin.size());
    return url.empty() || url.front() == '/' || url.front() == '?' || url.front() == '#';
}

bool dispatch_command(window_shell::Invoke& invoke, const CommandTable& table) {
    if (!is_served_caller(invoke)) return false;
    // unordered_map compares the whole name byte for byte; names outside 4..30 bytes are never in it.
    auto it = table.find(invoke.cmd);
    if (it == table.end()) return false;
    it->second(invoke);
    return true;
}

bool dispatch_command(window_shell::Invoke& invoke) { return dispatch_command(invoke, command_table()); }

bool invoke_handler(window_shell::Invoke& invoke) { return dispatch_command(invoke); }

}  // namespace tamrik
