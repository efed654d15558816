/*
 * Threads take jobs from the front of one shared queue and sleep while it is empty. One mutex
 * guards the queue and the stop flag. Destruction raises the flag, then joins, so the jobs already
 * queued run first.
 */
#include "support/threads/worker_pool.hpp"

#include <algorithm>
#include <system_error>

namespace tamrik {

WorkerPool::WorkerPool(std::size_t threads, const ThreadStart& start) {
    threads_.reserve(threads);
    try {
        for (std::size_t i = 0; i < threads; ++i) threads_.push_back(start([this] { run(); }));
    } catch (const std::system_error&) {
        // Under a thread limit: the jobs share the threads that did start.
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex: otherwise a thread that has just tested the flag could sleep
        // through the notification.
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
}

std::size_t WorkerPool::default_threads(std::size_t cap) {
    const std::size_t cores = std::thread::hardware_concurrency();
    return cores <= 1 ? 0 : std::min(cores, cap);
}

void WorkerPool::enqueue(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void WorkerPool::run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return;  // stopping, and everything queued has run
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // The lock is released here, so jobs run in parallel.
        job();
    }
}

}  // namespace tamrik
