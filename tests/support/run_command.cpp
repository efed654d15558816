/*
 * Hands a command to the dispatcher and turns its callback reply into a plain return value. The
 * callback may run on another thread: it stores the settlement under a mutex and wakes the caller,
 * which waits up to the deadline. A command the dispatcher doesn't handle returns without waiting,
 * with a not-found text.
 */
#include "support/run_command.hpp"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace tamrik::testing {

std::string CallResult::printed() const {
    if (!handled) return "rejected: Command not found";
    return settlement.resolved ? settlement.text : "rejected: " + settlement.text;
}

CallResult call_command(const std::string& cmd, window_shell::Payload payload, const CallOptions& options) {
    struct Wait {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        std::thread::id settled_on;
        window_shell::Settlement settlement;
    };
    // Shared with the reply callback, whose copy keeps the state alive for as long as the callback
    // exists.
    auto wait = std::make_shared<Wait>();
    window_shell::Invoke invoke;
    invoke.cmd = cmd;
    invoke.payload = std::move(payload);
    invoke.webview_label = options.label;
    invoke.window_label = options.label;
    invoke.url = options.url;
    invoke.app = options.app ? options.app : make_headless_app();
    if (options.channel_sender)
        invoke.channel_sender = std::make_shared<const window_shell::Channel::Sender>(options.channel_sender);
    invoke.reply = window_shell::Reply([wait](window_shell::Settlement s) {
        std::lock_guard lock(wait->mutex);
        wait->settlement = std::move(s);
        wait->settled_on = std::this_thread::get_id();
        wait->done = true;
        wait->cv.notify_all();
    });
    CallResult result;
    result.handled = options.table ? dispatch_command(invoke, *options.table) : dispatch_command(invoke);
    if (!result.handled) {
        result.settlement = {false, "Command " + cmd + " not found"};
        return result;
    }
    std::unique_lock lock(wait->mutex);
    // Read before waiting; a reply from another thread may already be in, so the thread id is
    // compared as well.
    result.answered_in_place = wait->done && wait->settled_on == std::this_thread::get_id();
    // The predicate catches a reply that came before the wait, whose notification nobody heard.
    if (!wait->cv.wait_for(lock, options.deadline, [&] { return wait->done; })) {
        std::fprintf(stderr, "command %s did not settle in time\n", cmd.c_str());
        std::abort();
    }
    result.settlement = std::move(wait->settlement);
    return result;
}

}  // namespace tamrik::testing
