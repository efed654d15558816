// The one way to run a step on the main thread from any thread: a FIFO queue drained by a GSource of the
// default main context. Steps posted from one thread run in the order they were posted.
#pragma once

#include <glib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace window_shell {

class MainQueue {
public:
    // How long one turn of the main loop keeps running the steps that other threads post while it runs.
    static constexpr std::chrono::microseconds kTurnBudget{1000};

    // Binds the queue to the calling thread, which becomes the main thread.
    MainQueue();
    ~MainQueue();
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;

    bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
    std::thread::id main_thread() const { return main_thread_; }

    // Runs fn at once on the main thread, else queues it.
    void run_on_main(std::function<void()> fn);
    // Always queues fn, even on the main thread (for steps that must not run inside the caller).
    // False when the queue is closed.
    bool post(std::function<void()> fn);
    // Runs fn on the main thread and waits at most `deadline`; false on time-out or when the loop has gone.
    // An exception of fn is thrown again here, in the waiting thread.
    bool run_on_main_wait(std::function<void()> fn, std::chrono::milliseconds deadline);

    // After close() the queue accepts nothing more and drops what it holds (the loop has ended).
    void close();

    // Steps wait for a turn of the loop (the source's readiness; main thread).
    bool steps_waiting() const { return waiting_.load(); }

    struct Source;

private:
    static gboolean dispatch(GSource* source, GSourceFunc, gpointer);
    void drain();
    static void run_step(const std::function<void()>& step);

    struct Step {
        std::function<void()> fn;
        std::uint64_t posted_in_turn;  // the turn of the loop that posted it on the main thread, else 0
    };

    const std::thread::id main_thread_;
    std::uint64_t turn_ = 0;  // the drains so far; main thread only
    std::mutex mutex_;
    std::deque<Step> steps_;
    bool closed_ = false;
    bool wake_pending_ = false;  // the loop is woken (or will look) and the drain has not yet taken the steps
    std::atomic<bool> waiting_{false};  // steps wait for the next turn: written under mutex_
    GSource* source_ = nullptr;  // owned: destroyed and unreferenced in the destructor
};

// Lets go of `held` (handles of web views, contexts, replies) on the main thread at a later turn of the
// loop: never inside the signal handler or step now running, whose caller may still use what a finalizer
// would tear down (a JavaScript context takes its virtual machine with it). Once the queue is closed it
// goes at once on the main thread; on any other thread it is then kept for good: the process is ending,
// and such objects are never finalized off the main thread.
template <typename T>
void release_after_turn(MainQueue& queue, T held) {
    struct Held {
        std::unique_ptr<T> value;
        std::thread::id main;
        ~Held() {
            if (std::this_thread::get_id() != main) (void)value.release();  // kept: see above
        }
    };
    auto box = std::make_shared<Held>();
    box->value = std::make_unique<T>(std::move(held));
    box->main = queue.main_thread();
    queue.post([box = std::move(box)] {});
}

}  // namespace window_shell
