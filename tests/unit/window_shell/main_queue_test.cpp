// The main-thread queue when a step throws: a waiting caller gets the exception back in its own thread,
// a step nobody waits for is reported, and the steps after it still run. A step the main thread posts
// runs without a wake-up. One turn of the loop serves the steps that other threads post while it runs.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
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

// The same, letting the loop sleep in poll when it has nothing to do. A watchdog wakes the loop after
// 30 s, so a wake-up that never comes fails the test rather than hanging it.
void sleep_until(const std::atomic<bool>& flag) {
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
    std::atomic<bool> gave_up{false};
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!done_changed.wait_for(lock, 30s, [&] { return done; })) {
            gave_up = true;
            g_main_context_wakeup(nullptr);
        }
    });
    while (!flag && !gave_up) g_main_context_iteration(nullptr, TRUE);
    {
        const std::lock_guard lock(mutex);
        done = true;
    }
    done_changed.notify_all();
    watchdog.join();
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

TEST(MainQueue, AStepPostedOnTheMainThreadRunsWithoutAWakeUp) {
    // The main thread posts while the loop runs (from a timer or a queued step), writes
    // no wake-up, and the loop must still not sleep in poll before the step runs: the watchdog of
    // sleep_until would end the wait after 30 s and the step would not have run.
    MainQueue queue;
    for (const std::string from : {"a timer", "a step"}) {
        std::atomic<bool> ran{false};
        const auto post_it = [&] { queue.post([&] { ran = true; }); };
        if (from == "a timer") {
            g_timeout_add(
                0, [](gpointer data) -> gboolean {
                    (*static_cast<decltype(post_it)*>(data))();
                    return G_SOURCE_REMOVE;
                },
                const_cast<void*>(static_cast<const void*>(&post_it)));
        } else {
            // Left for the next turn of the loop, which the loop must then take without sleeping.
            queue.post(post_it);
        }
        const auto start = std::chrono::steady_clock::now();
        sleep_until(ran);
        EXPECT_TRUE(ran) << "posted from " << from;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "posted from " << from;
    }
}

TEST(MainQueue, OneTurnAnswersWhatOtherThreadsPostMeanwhileAndLeavesItsOwnPostsForTheNext) {
    MainQueue queue;
    // A step posted from another thread while a turn runs (a reply settled while the others are being
    // answered) runs in that very turn.
    // The worker is up and spinning before the turn starts: the turn has a budget of time.
    std::atomic<bool> go{false}, posted{false}, first{false}, second{false};
    std::thread worker([&] {
        while (!go) std::this_thread::yield();
        queue.post([&] { second = true; });
        posted = true;
    });
    std::chrono::steady_clock::duration took{};
    queue.post([&] {
        const auto start = std::chrono::steady_clock::now();
        first = true;
        go = true;
        while (!posted) std::this_thread::yield();
        took = std::chrono::steady_clock::now() - start;
    });
    ASSERT_TRUE(g_main_context_iteration(nullptr, FALSE));
    worker.join();
    EXPECT_TRUE(first);
    EXPECT_TRUE(posted);
    // On a loaded machine the worker may not get a core within the turn's budget: then the turn has ended
    // as it should, and the step waits for the next.
    if (took < MainQueue::kTurnBudget) {
        EXPECT_TRUE(second) << "the step posted meanwhile waited for another turn";
        // Nothing is left, so no turn is owed: the loop must not go round once more for nothing.
        EXPECT_FALSE(queue.steps_waiting()) << "the turn that emptied the queue left it marked as waiting";
    } else {
        g_main_context_iteration(nullptr, FALSE);
    }
    EXPECT_TRUE(second);

    // A step that posts from the main thread lets the loop go round first, so one that posts itself
    // again does not hold the loop; what another thread posts meanwhile keeps its place in the order.
    std::atomic<int> runs{0}, behind_at{0};
    std::function<void()> again = [&] {
        if (++runs < 3) queue.post(again);
    };
    queue.post(again);
    for (int turn = 1; turn <= 3; ++turn) {
        ASSERT_TRUE(g_main_context_iteration(nullptr, FALSE));
        EXPECT_EQ(runs, turn);
        if (turn == 1) {
            std::thread worker([&] { queue.post([&] { behind_at = runs.load(); }); });
            worker.join();
        }
    }
    EXPECT_EQ(behind_at, 2);
}

}  // namespace
}  // namespace window_shell
