// Sends a command the way the window shell sends it, through the real dispatcher, without waiting for its
// answer: calls sent one after another stand in flight together, and each tells whether it was answered
// on the sending thread before the send returned.
#pragma once

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/dispatcher.hpp"
#include "support/headless_app.hpp"
#include "support/json/json.hpp"
#include "support/reply.hpp"
#include "window_shell/invoke.hpp"

namespace tamrik::testing {

struct SentCommand {
    std::future<window_shell::Settlement> settled;
    std::shared_ptr<std::atomic<bool>> on_sender;  // settled on the sending thread before send_command returned

    // Waits for the answer: the envelope's data of a resolved call.
    Json data() {
        const auto settlement = settled.get();
        EXPECT_TRUE(settlement.resolved) << settlement.text;
        return data_of(parse(settlement.text));
    }
};

inline SentCommand send_command(const std::string& cmd, const Json& args) {
    auto promise = std::make_shared<std::promise<window_shell::Settlement>>();
    SentCommand sent{promise->get_future(), std::make_shared<std::atomic<bool>>(false)};
    const auto sender = std::this_thread::get_id();
    auto sending = std::make_shared<std::atomic<bool>>(true);
    window_shell::Invoke invoke;
    invoke.cmd = cmd;
    invoke.payload = json::write(args);
    invoke.webview_label = invoke.window_label = "main";
    invoke.url = "app://localhost/index.html";
    invoke.app = make_headless_app();
    invoke.reply = window_shell::Reply([promise, sender, sending, on_sender = sent.on_sender](window_shell::Settlement s) {
        on_sender->store(sending->load() && std::this_thread::get_id() == sender);
        promise->set_value(std::move(s));
    });
    EXPECT_TRUE(dispatch_command(invoke));
    sending->store(false);
    return sent;
}

}  // namespace tamrik::testing
