#include "core/task_pool.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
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
// Long enough to bridge the gaps between calls that arrive together: with many calls in flight the page's
// calls come in bursts, up to a hundred microseconds apart, and a spawn that finds no thread searching
// wakes one from the main thread, whose system call there is time taken from every call in flight.
constexpr auto kSpin = 200us;
// One thread at a time spins longer: through a whole round trip to the page and back (a few hundred
// microseconds), so that a page making one call after another finds a thread awake for each. Waking a
// sleeping thread costs 30 to 50 microseconds on a virtual machine, as much as the command itself.
constexpr auto kLongSpin = 1ms;
// A task that has waited this long at the head of the queue shows that the searching threads have no core
// (a loaded machine keeps a woken thread waiting for milliseconds): the next spawn wakes one more.
constexpr auto kStale = 100us;
// At most this many threads spin at a time; the others sleep at once. Spinning threads take cores from
// the main thread and WebKit's processes, which a page with many calls in flight waits on.
constexpr std::size_t kSpinners = 2;

// A thread that finishes a task first spins for a short while on the queue, so that calls arriving
// back to back (a page with many calls in flight, or one after another) are taken without a wake-up: no
// system call on the spawning side (the main thread), no sleep and reschedule on the worker's. The spins
// cost at most kSpin per thread and kLongSpin of processor time after a task, nothing while no calls come.
//
// Threads that spin, or have been woken and not yet looked at the queue, are searching. A spawn wakes a
// sleeping thread only when none is searching: one wake-up serves every task queued before that thread
// looks, however many calls the page fired at once, and the main thread makes at most one system call
// for them. A searching thread that takes a task while more wait and no other thread is searching wakes
// the next one before it runs its own, so the wake-ups fan out across the workers and a slow task still
// never holds back another. A spawn also wakes one when the head of the queue has waited past kStale.
// The thread that went idle last is woken first: its stack and caches are warm.
void start_system_thread(std::function<void()> body) { std::thread(std::move(body)).detach(); }

std::atomic<ThreadStart> thread_start{&start_system_thread};

// A refused thread is logged once: under a thread limit it may be refused at every spawn.
void log_refused_thread(const std::system_error& error) {
    static std::atomic<bool> logged{false};
    if (logged.exchange(true)) return;
    logging::target("task_pool")->error("A thread of the task pool could not be started ({}); tasks wait for a "
                                        "running thread", error.what());
}

class Pool : public std::enable_shared_from_this<Pool> {
public:
    void spawn(std::function<void()> task) {
        std::unique_lock lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        queue_.push_back(Queued{std::move(task), now});
        queued_.store(queue_.size(), std::memory_order_release);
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
        queued_.store(queue_.size(), std::memory_order_relaxed);
        return task;
    }

    // With the lock held and the thread counted as searching: the next task, taken from the queue at
    // once or after a spin; none when the spin ends on an empty queue. The thread stops searching either
    // way, and the lock is held again on return.
    std::function<void()> search(std::unique_lock<std::mutex>& lock) {
        if (queue_.empty() && spinning_ < kSpinners) spin(lock);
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

    // With the lock held and the queue empty: spins, the lock let go, until a task is queued or the
    // spin ends. Returns with the lock held again.
    void spin(std::unique_lock<std::mutex>& lock) {
        // With one core a long spin would only hold back the thread that is to spawn the next task.
        static const bool long_spins_pay = std::thread::hardware_concurrency() > 1;
        const bool long_spin = long_spins_pay && !long_spinner_;
        if (long_spin) long_spinner_ = true;
        ++spinning_;
        lock.unlock();
        const auto until = std::chrono::steady_clock::now() + (long_spin ? kLongSpin : kSpin);
        while (true) {
            const bool expired = std::chrono::steady_clock::now() >= until;
            if (expired || queued_.load(std::memory_order_acquire) > 0) {
                lock.lock();
                if (expired || !queue_.empty()) break;
                lock.unlock();  // another thread took it: spin on
            }
            // Yield rather than pause: the thread our reply just woke (the main thread) is often placed
            // on this very core, and must not wait for the spin to end.
            std::this_thread::yield();
        }
        if (long_spin) long_spinner_ = false;
        --spinning_;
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
    struct Queued {
        std::function<void()> task;
        std::chrono::steady_clock::time_point at;
    };
    std::deque<Queued> queue_;                 // tasks no thread has taken yet, with when they came
    std::atomic<std::size_t> queued_{0};       // queue_.size(), for spinning threads to read without the lock
    std::size_t searching_ = 0;                // threads spinning, or woken and yet to look at the queue
    std::size_t spinning_ = 0;                 // of which spinning
    bool long_spinner_ = false;                // one of the spinning threads spins kLongSpin
    std::vector<Idle*> idle_;                  // sleeping threads, the last to go idle at the back
    std::size_t threads_ = 0;
};

}  // namespace

void spawn(std::function<void()> task) {
    static const auto pool = std::make_shared<Pool>();
    pool->spawn(std::move(task));
}

void set_thread_start(ThreadStart start) { thread_start.store(start ? start : &start_system_thread); }

}  // namespace tamrik::task_pool
