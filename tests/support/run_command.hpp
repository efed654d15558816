// Calls a command through the real dispatcher, decoder and envelope, and waits for its settled reply.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "core/dispatcher.hpp"
#include "support/headless_app.hpp"
#include "window_shell/invoke.hpp"

namespace tamrik::testing {

struct CallOptions {
    std::string label = "main";
    std::string url = "app://localhost/index.html";
    std::shared_ptr<window_shell::App> app;  // default: a fresh headless app
    const CommandTable* table = nullptr;     // default: the shell's table
    std::chrono::milliseconds deadline = std::chrono::seconds(120);
    // Where the call's per-call channels send their messages; none headless by default.
    window_shell::Channel::Sender channel_sender;
};

struct CallResult {
    bool handled = false;  // false: the window shell would reject with "Command {cmd} not found"
    window_shell::Settlement settlement;
    // Settled on the calling thread before the dispatcher returned: no other thread took part.
    bool answered_in_place = false;
    // The settled reply as the command runner prints it: the resolved JSON text or "rejected: TEXT".
    std::string printed() const;
};

CallResult call_command(const std::string& cmd, window_shell::Payload payload, const CallOptions& options = {});
inline CallResult call_command(const std::string& cmd, const std::string& json_text, const CallOptions& options = {}) {
    return call_command(cmd, window_shell::Payload(json_text), options);
}

}  // namespace tamrik::testing
