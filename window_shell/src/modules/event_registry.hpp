// The page listeners of window-shell events: who listens to which event, and the channel that carries
// each event into its page. Shared by every webview of the application; any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "window_shell/invoke.hpp"

namespace window_shell::modules {

class EventRegistry {
public:
    std::uint64_t listen(std::string event, std::string webview_label, Channel channel);
    void unlisten(const std::string& event, std::uint64_t id);
    // Delivers to the listeners of the event; with a label, only to those in the webview of that label.
    // Listeners whose page is gone are dropped.
    void emit(const std::string& event, const nlohmann::ordered_json& payload, const std::string* label = nullptr);

private:
    struct Listener {
        std::uint64_t id;
        std::string event;
        std::string webview_label;
        Channel channel;
    };
    std::mutex mutex_;
    std::uint64_t next_id_ = 1;
    std::vector<Listener> listeners_;
};

}  // namespace window_shell::modules
