#include "core/task_pool.hpp"

#include <algorithm>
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

// A task is handed straight to an idle thread, which sleeps on a semaphore of its own: waking it takes one
// release, made after the pool's lock is let go, and the woken thread does not queue for that lock again
// before it runs the task. The thread that went idle last is woken first: its stack and caches are warm.
class Pool : public std::enable_shared_from_this<Pool> {
public:
    void spawn(std::function<void()> task) {
        Idle* idle = nullptr;
        bool start_thread = false;
        {
            const std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                idle = idle_.back();
                idle_.pop_back();
                idle->task = std::move(task);
            } else {
                queue_.push_back(std::move(task));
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

    void work() {
        Idle self;
        std::unique_lock lock(mutex_);
        while (true) {
            std::function<void()> task;
            if (!queue_.empty()) {
                task = std::move(queue_.front());
                queue_.pop_front();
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
    std::deque<std::function<void()>> queue_;  // tasks no idle thread took
    std::vector<Idle*> idle_;                 // idle threads, the last to go idle at the back
    std::size_t threads_ = 0;
};

}  // namespace

void spawn(std::function<void()> task) {
    static const auto pool = std::make_shared<Pool>();
    pool->spawn(std::move(task));
}

}  // namespace tamrik::task_pool
