#include "core/task_pool.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>
#include <utility>
#include <vector>

#include "core/task_error.hpp"

namespace tamrik::task_pool {
namespace {

using namespace std::chrono_literals;

constexpr auto kIdleLifetime = 10s;
// Long enough to bridge the gaps between calls that arrive together, short beside a sleep and a wake-up
// (tens of microseconds on a busy machine).
constexpr auto kSpin = 50us;
// One thread at a time spins longer: through a whole round trip to the page and back (a few hundred
// microseconds), so that a page making one call after another finds a thread awake for each. Waking a
// sleeping thread costs 30 to 50 microseconds on a virtual machine, as much as the command itself.
constexpr auto kLongSpin = 1ms;

// A thread that finishes a task first spins for a short while on the queue, so that calls arriving
// back to back (a page with many calls in flight, or one after another) are taken without a wake-up: no
// system call on the spawning side (the main thread), no sleep and reschedule on the worker's. The spins
// cost at most kSpin per thread and kLongSpin of processor time after a task, nothing while no calls come.
// A spawn wakes a sleeping thread only for a task that no spinning thread will take, so a slow task still
// never holds back another.
// A sleeping thread waits on a semaphore of its own and is handed its task directly; the thread that went
// idle last is woken first: its stack and caches are warm.
class Pool : public std::enable_shared_from_this<Pool> {
public:
    void spawn(std::function<void()> task) {
        Idle* idle = nullptr;
        bool start_thread = false;
        {
            const std::lock_guard lock(mutex_);
            if (queue_.size() < spinning_) {
                push(std::move(task));  // a spinning thread takes it
            } else if (!idle_.empty()) {
                idle = idle_.back();
                idle_.pop_back();
                idle->task = std::move(task);
            } else {
                push(std::move(task));
                if (threads_ < kMaxThreads) {
                    ++threads_;
                    start_thread = true;
                }
                // At the cap the task waits in the queue for the next free thread.
            }
        }
        if (idle) idle->wake.release();
        // Each worker keeps the pool alive, so exit-time destruction never pulls it from under them.
        else if (start_thread) std::thread([self = shared_from_this()] { self->work(); }).detach();
    }

private:
    struct Idle {
        std::binary_semaphore wake{0};
        std::function<void()> task;  // set by spawn before the release
    };

    void push(std::function<void()> task) {
        queue_.push_back(std::move(task));
        queued_.store(queue_.size(), std::memory_order_release);
    }
    std::function<void()> pop() {
        auto task = std::move(queue_.front());
        queue_.pop_front();
        queued_.store(queue_.size(), std::memory_order_relaxed);
        return task;
    }

    // With the lock held and the queue empty: spins, the lock let go, until a task is queued or the
    // spin ends. Returns with the lock held again; the task, if one came.
    std::function<void()> spin(std::unique_lock<std::mutex>& lock) {
        // With one core a long spin would only hold back the thread that is to spawn the next task.
        static const bool long_spins_pay = std::thread::hardware_concurrency() > 1;
        const bool long_spin = long_spins_pay && !long_spinner_;
        if (long_spin) long_spinner_ = true;
        ++spinning_;
        lock.unlock();
        const auto until = std::chrono::steady_clock::now() + (long_spin ? kLongSpin : kSpin);
        std::function<void()> task;
        while (true) {
            const bool expired = std::chrono::steady_clock::now() >= until;
            if (expired || queued_.load(std::memory_order_acquire) > 0) {
                lock.lock();
                // spawn counts on every spinning thread to take a task, so the count falls in the same
                // step as the take (or, when none is there, the decision to sleep).
                if (!queue_.empty()) task = pop();
                if (task || expired) {
                    --spinning_;
                    if (long_spin) long_spinner_ = false;
                    return task;
                }
                lock.unlock();
            }
            // Yield rather than pause: the thread our reply just woke (the main thread) is often placed on
            // this very core, and must not wait for the spin to end.
            std::this_thread::yield();
        }
    }

    void work() {
        Idle self;
        std::unique_lock lock(mutex_);
        while (true) {
            std::function<void()> task;
            if (queue_.empty()) task = spin(lock);
            if (task || !queue_.empty()) {
                if (!task) task = pop();
                lock.unlock();
            } else {
                idle_.push_back(&self);
                lock.unlock();
                if (!self.wake.try_acquire_for(kIdleLifetime)) {
                    lock.lock();
                    const auto listed = std::find(idle_.begin(), idle_.end(), &self);
                    if (listed != idle_.end()) {
                        idle_.erase(listed);
                        --threads_;
                        return;
                    }
                    // Picked by spawn just as the wait ended: its release is on the way.
                    lock.unlock();
                    self.wake.acquire();
                }
                task = std::exchange(self.task, nullptr);
            }
            run(task);
            task = nullptr;  // what the task owns goes before the lock is taken again
            lock.lock();
        }
    }

    // A task that throws ends alone: command tasks answer their own call (see task_error), so what
    // arrives here is background work, which has no call to answer and is only logged.
    static void run(const std::function<void()>& task) {
        try {
            task();
        } catch (...) {
            task_error::log("a background task", std::current_exception());
        }
    }

    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;  // tasks for spinning threads, or that no idle thread took
    std::atomic<std::size_t> queued_{0};       // queue_.size(), for spinning threads to read without the lock
    std::size_t spinning_ = 0;
    bool long_spinner_ = false;  // one of the spinning threads spins kLongSpin
    std::vector<Idle*> idle_;                 // idle threads, the last to go idle at the back
    std::size_t threads_ = 0;
};

}  // namespace

void spawn(std::function<void()> task) {
    static const auto pool = std::make_shared<Pool>();
    pool->spawn(std::move(task));
}

}  // namespace tamrik::task_pool
