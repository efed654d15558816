#include "main_queue.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <utility>

namespace window_shell {

struct MainQueue::Source {
    GSource base;
    MainQueue* queue;
};

namespace {
// The source is ready while steps wait (a flag, not a ready time: setting a ready time signals the
// context's wake-up even from the main thread itself, which costs a write, a read and one more turn of
// the loop every time the queue is drained).
gboolean queue_ready(GSource* source) {
    return reinterpret_cast<MainQueue::Source*>(source)->queue->steps_waiting();
}
gboolean queue_prepare(GSource* source, gint* timeout) {
    *timeout = -1;
    return queue_ready(source);
}
GSourceFuncs queue_source_funcs = {queue_prepare, queue_ready, nullptr, nullptr, nullptr, nullptr};

}  // namespace

MainQueue::MainQueue() : main_thread_(std::this_thread::get_id()) {
    queue_source_funcs.dispatch = &MainQueue::dispatch;
    source_ = g_source_new(&queue_source_funcs, sizeof(Source));
    reinterpret_cast<Source*>(source_)->queue = this;
    g_source_set_priority(source_, G_PRIORITY_DEFAULT);
    g_source_set_name(source_, "window_shell main queue");
    g_source_attach(source_, nullptr);
}

MainQueue::~MainQueue() {
    g_source_destroy(source_);
    g_source_unref(source_);
    // Steps still queued are dropped here; what they own (a pending reply, say) is released with them.
    std::deque<Step> left;
    {
        const std::lock_guard lock(mutex_);
        closed_ = true;
        left.swap(steps_);
    }
}

gboolean MainQueue::dispatch(GSource* source, GSourceFunc, gpointer) {
    reinterpret_cast<Source*>(source)->queue->drain();
    return G_SOURCE_CONTINUE;
}

void MainQueue::run_step(const std::function<void()>& step) {
    // An exception must not unwind through GLib's C frames (that ends the process); a step that waits
    // for its answer gets its exception back (run_on_main_wait), so what arrives here had nobody waiting.
    try {
        step();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "window_shell: a main-thread step failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "window_shell: a main-thread step failed\n");
    }
}

void MainQueue::drain() {
    const std::uint64_t turn = ++turn_;
    {
        // A step posted from now on wakes the loop again: it may come after this turn has looked.
        const std::lock_guard lock(mutex_);
        wake_pending_ = false;
        waiting_.store(false, std::memory_order_relaxed);
    }
    // The steps present now and those other threads post while they run (the replies of calls in flight,
    // which workers settle one after another), in this one turn of the loop: each turn costs a poll and a
    // look at every source. The turn ends when the queue is empty, at a step posted by a step of this
    // turn (it is meant for a later turn: one that posts itself again must let the loop go round), or
    // after kTurnBudget, so a thread that keeps posting cannot starve input, drawing and incoming
    // calls. Steps are taken one at a time: a step that spins a nested loop must not let later steps
    // overtake it.
    const gint64 until = g_get_monotonic_time() + kTurnBudget.count();
    while (true) {
        std::function<void()> step;
        {
            const std::lock_guard lock(mutex_);
            if (steps_.empty()) {
                // What was posted meanwhile has run in this turn: no other turn is owed to it.
                wake_pending_ = false;
                waiting_.store(false, std::memory_order_relaxed);
                return;
            }
            if (steps_.front().posted_in_turn == turn || g_get_monotonic_time() >= until) break;
            step = std::move(steps_.front().fn);
            steps_.pop_front();
        }
        run_step(step);
    }
    // Steps left for the next turn: the loop looks at the flag before it polls, so no wake-up is needed.
    const std::lock_guard lock(mutex_);
    if (!steps_.empty()) {
        waiting_.store(true, std::memory_order_release);
        wake_pending_ = true;
    }
}

bool MainQueue::post(std::function<void()> fn) {
    bool wake = false;
    {
        const std::lock_guard lock(mutex_);
        if (closed_) return false;
        // turn_ is the main thread's own: read only there (a step posting from inside a turn).
        const bool main = on_main_thread();
        steps_.push_back(Step{std::move(fn), main ? turn_ : 0});
        waiting_.store(true);
        // The main thread is not in poll while it posts: the loop sees the flag before it next polls.
        wake = !std::exchange(wake_pending_, true) && !main;
    }
    // One wake-up of the main loop for all the steps posted before it drains them: the steps of a burst
    // (replies of many calls finishing at once) are answered in one turn of the loop.
    if (wake) g_main_context_wakeup(g_source_get_context(source_));
    return true;
}

void MainQueue::run_on_main(std::function<void()> fn) {
    if (on_main_thread()) {
        fn();
        return;
    }
    post(std::move(fn));
}

bool MainQueue::run_on_main_wait(std::function<void()> fn, std::chrono::milliseconds deadline) {
    if (on_main_thread()) {
        fn();
        return true;
    }
    struct Done {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        std::exception_ptr failure;  // what fn threw, thrown again in the waiting thread
    };
    auto done = std::make_shared<Done>();
    const bool posted = post([fn = std::move(fn), done] {
        std::exception_ptr failure;
        try {
            fn();
        } catch (...) {
            failure = std::current_exception();
        }
        const std::lock_guard lock(done->mutex);
        done->done = true;
        done->failure = std::move(failure);
        done->cv.notify_all();
    });
    if (!posted) return false;
    std::unique_lock lock(done->mutex);
    if (!done->cv.wait_for(lock, deadline, [&] { return done->done; })) return false;
    if (done->failure) std::rethrow_exception(done->failure);
    return true;
}

void MainQueue::close() {
    std::deque<Step> left;
    {
        const std::lock_guard lock(mutex_);
        closed_ = true;
        left.swap(steps_);
    }
}

}  // namespace window_shell
