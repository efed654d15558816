#include "core/task_pool.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <semaphore>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/logging.hpp"
#include "core/task_error.hpp"

namespace tamrik::task_pool {
namespace {

using namespace std::chrono_literals;

constexpr auto kIdleLifetime = 10s;
// A task that has waited this long at the head of the queue shows that the woken threads have no core
// (a loaded machine keeps a woken thread waiting for milliseconds): the next spawn wakes one more.
constexpr auto kStale = 100us;

// An idle thread sleeps on a semaphore of its own until a spawn hands it work; nothing spins. Threads
// that have been woken (or started) and not yet looked at the queue are searching. A spawn wakes a
// sleeping thread only when none is searching: one wake-up serves every task queued before that thread
// looks, however many calls the page fired at once, and the spawning thread (the main thread) makes at
// most one system call for them. A searching thread that takes a task while more wait and no other
// thread is searching wakes the next one before it runs its own, so the wake-ups fan out across the
// workers and a slow task never holds back another. A spawn also wakes one when the head of the queue
// has waited past kStale. The thread that went idle last is woken first: its stack and caches are warm.
void start_system_thread(std::function<void()> body) { std::thread(std::move(body)).detach(); }

std::atomic<ThreadStart> thread_start{&start_system_thread};

// A refused thread is logged once: under a thread limit it may be refused at every spawn.
void log_refused_thread(const std::system_error& error) {
    static std::atomic<bool> logged{false};
    if (logged.exchange(true)) return;
    logging::target("task_pool")->error("A thread of the task pool could not be started ({}); tasks wait for a "
                                        "running thread", error.what());
}

// A task that throws ends alone: command tasks answer their own call (see task_error), so what
// arrives here is background work, which has no call to answer and is only logged.
void run(const std::function<void()>& task) {
    try {
        task();
    } catch (...) {
        task_error::log("a background task", std::current_exception());
    }
}

class Pool : public std::enable_shared_from_this<Pool> {
public:
    void spawn(std::function<void()> task) {
        std::unique_lock lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        queue_.push_back(Queued{std::move(task), now});
        if (searching_ != 0 && now - queue_.front().at <= kStale) return;
        if (wake_one(lock)) return;
        // No thread could be started. Every running thread looks at the queue when its task ends; with
        // none running, nothing would ever take the tasks, and the caller runs them.
        lock.lock();
        while (threads_ == 0 && !queue_.empty()) {
            auto inline_task = take_front();
            lock.unlock();
            run(inline_task);
            inline_task = nullptr;
            lock.lock();
        }
    }

private:
    struct Idle {
        std::binary_semaphore wake{0};
    };

    // With the lock held: makes one more thread search (an idle one, or a new one
    // below the cap; at the cap the tasks wait for the next thread that finishes). Lets the lock go.
    // False when a new thread was needed and the system refused it: the counts are as before, and the
    // tasks wait for a thread that is running.
    bool wake_one(std::unique_lock<std::mutex>& lock) {
        Idle* idle = nullptr;
        if (!idle_.empty()) {
            idle = idle_.back();
            idle_.pop_back();
        } else if (threads_ < kMaxThreads) {
            ++threads_;
        } else {
            lock.unlock();
            return true;
        }
        ++searching_;
        lock.unlock();
        if (idle) {
            idle->wake.release();
            return true;
        }
        try {
            // Each worker keeps the pool alive, so exit-time destruction never pulls it from under them.
            thread_start.load()([self = shared_from_this()] { self->work(); });
            return true;
        } catch (const std::system_error& error) {
            log_refused_thread(error);
        }
        lock.lock();
        --threads_;
        --searching_;
        lock.unlock();
        return false;
    }

    std::function<void()> take_front() {
        auto task = std::move(queue_.front().task);
        queue_.pop_front();
        return task;
    }

    // With the lock held and the thread counted as searching: the next task, none when the queue is
    // empty. The thread stops searching either way, and the lock is held again on return.
    std::function<void()> search(std::unique_lock<std::mutex>& lock) {
        --searching_;
        if (queue_.empty()) return nullptr;
        auto task = take_front();
        // Should no thread start, the tasks left wait for this one: it looks at the queue after its task.
        if (!queue_.empty() && searching_ == 0) {
            wake_one(lock);
            lock.lock();
        }
        return task;
    }

    void work() {
        Idle self;
        std::unique_lock lock(mutex_);
        while (true) {
            // Counted as searching by whoever woke or started this thread, or (after a task) by itself.
            std::function<void()> task = search(lock);
            if (!task) {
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
                    // Picked by a spawn just as the wait ended: its release is on the way.
                    lock.unlock();
                    self.wake.acquire();
                }
                lock.lock();
                continue;
            }
            lock.unlock();
            run(task);
            task = nullptr;  // what the task owns goes before the lock is taken again
            lock.lock();
            ++searching_;
        }
    }

    std::mutex mutex_;
    struct Queued {
        std::function<void()> task;
        std::chrono::steady_clock::time_point at;
    };
    std::deque<Queued> queue_;                 // tasks no thread has taken yet, with when they came
    std::size_t searching_ = 0;                // threads woken or started and yet to look at the queue
    std::vector<Idle*> idle_;                  // sleeping threads, the last to go idle at the back
    std::size_t threads_ = 0;
};

// The tasks of one run_all: each runs once, on whichever thread takes it first.
class Batch {
public:
    explicit Batch(std::vector<std::function<void()>> tasks) : tasks_(std::move(tasks)), taken_(tasks_.size()) {}

    std::size_t size() const { return tasks_.size(); }

    // Runs task i unless another thread has taken it.
    void take(std::size_t i) {
        if (taken_[i].exchange(true)) return;
        run(tasks_[i]);
        tasks_[i] = nullptr;  // what the task owns goes with it, on the thread that ran it
        const std::lock_guard lock(mutex_);
        if (++finished_ == tasks_.size()) all_finished_.notify_all();
    }

    void wait() {
        std::unique_lock lock(mutex_);
        all_finished_.wait(lock, [&] { return finished_ == tasks_.size(); });
    }

private:
    std::vector<std::function<void()>> tasks_;
    std::vector<std::atomic<bool>> taken_;
    std::mutex mutex_;
    std::condition_variable all_finished_;
    std::size_t finished_ = 0;
};

}  // namespace

void spawn(std::function<void()> task) {
    static const auto pool = std::make_shared<Pool>();
    pool->spawn(std::move(task));
}

void run_all(std::vector<std::function<void()>> tasks) {
    const auto batch = std::make_shared<Batch>(std::move(tasks));
    for (std::size_t i = 0; i < batch->size(); ++i) spawn([batch, i] { batch->take(i); });
    // What no thread has started yet runs here: the caller would only wait for it, and the threads it
    // waits for may be busy (the caller itself among them) or refused by the system.
    for (std::size_t i = 0; i < batch->size(); ++i) batch->take(i);
    batch->wait();
}

void set_thread_start(ThreadStart start) { thread_start.store(start ? start : &start_system_thread); }

}  // namespace tamrik::task_pool
