#include "core/task_pool.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace tamrik::task_pool {
namespace {

using namespace std::chrono_literals;

class Pool : public std::enable_shared_from_this<Pool> {
public:
    void spawn(std::function<void()> task) {
        std::unique_lock lock(mutex_);
        queue_.push_back(std::move(task));
        if (idle_ >= queue_.size()) {
            wake_.notify_one();
        } else if (threads_ < kMaxThreads) {
            ++threads_;
            // Each worker keeps the pool alive, so exit-time destruction never pulls it from under them.
            std::thread([self = shared_from_this()] { self->work(); }).detach();
        }
        // At the cap the task waits in the queue for the next free thread.
    }

private:
    void work() {
        std::unique_lock lock(mutex_);
        while (true) {
            ++idle_;
            bool has_work = wake_.wait_for(lock, 10s, [this] { return !queue_.empty(); });
            --idle_;
            if (!has_work) {
                --threads_;
                return;
            }
            auto task = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            run(task);
            lock.lock();
        }
    }

    static void run(const std::function<void()>& task) {
        try {
            task();
        } catch (const std::exception& e) {
            // An exception escaping a task is a broken invariant: stop the process.
            std::fprintf(stderr, "fatal: command task failed: %s\n", e.what());
            std::abort();
        } catch (...) {
            std::fprintf(stderr, "fatal: command task failed\n");
            std::abort();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
};

}  // namespace

void spawn(std::function<void()> task) {
    static const auto pool = std::make_shared<Pool>();
    pool->spawn(std::move(task));
}

}  // namespace tamrik::task_pool
