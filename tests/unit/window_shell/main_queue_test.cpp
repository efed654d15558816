// The main-thread queue when a step throws: a waiting caller gets the exception back in its own thread,
// a step nobody waits for is reported, and the steps after it still run.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "main_queue.hpp"

namespace window_shell {
namespace {

using namespace std::chrono_literals;

// Turns the default main context (this thread is the queue's main thread) until the flag is set.
void turn_until(const std::atomic<bool>& flag) {
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (!flag && std::chrono::steady_clock::now() < give_up) g_main_context_iteration(nullptr, FALSE);
}

TEST(MainQueue, AThrowingStepEndsOnlyItself) {
    MainQueue queue;
    std::atomic<bool> waited{false};
    std::string caught;
    bool finished = true;
    std::thread caller([&] {
        try {
            finished = queue.run_on_main_wait([] { throw std::runtime_error("no such window"); }, 20s);
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
        waited = true;
    });
    turn_until(waited);
    caller.join();
    EXPECT_EQ(caught, "no such window");

    // A posted step that throws with nobody waiting: the loop and the later steps go on.
    std::atomic<bool> later{false};
    queue.post([] { throw 5; });
    queue.post([] { throw std::logic_error("dropped"); });
    queue.post([&] { later = true; });
    turn_until(later);
    EXPECT_TRUE(later);

    // A waited step that completes still answers true.
    std::atomic<bool> done{false};
    std::thread second([&] {
        finished = queue.run_on_main_wait([] {}, 20s);
        done = true;
    });
    turn_until(done);
    second.join();
    EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace window_shell
