// A fixed set of threads owned by one call: jobs run in submission order as threads come free, and the
// pool joins its threads when it goes. Used to spread deflate and inflate work over the cores.
// The threads are a help, never a need: the jobs run on however many the system gives.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tamrik {

class WorkerPool {
public:
    // Starts a thread running `body`, or throws std::system_error as std::thread does when the system
    // refuses one (tests give one that refuses).
    using ThreadStart = std::function<std::thread(std::function<void()> body)>;
    static std::thread start_thread(std::function<void()> body) { return std::thread(std::move(body)); }

    // Up to `threads` threads: as many as the system gives. With none, submit() runs each job itself.
    explicit WorkerPool(std::size_t threads, const ThreadStart& start = start_thread);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    std::size_t size() const { return threads_.size(); }

    template <typename F>
    auto submit(F job) -> std::future<decltype(job())> {
        using R = decltype(job());
        auto task = std::make_shared<std::packaged_task<R()>>(std::move(job));
        auto future = task->get_future();
        if (threads_.empty()) {
            (*task)();
            return future;
        }
        enqueue([task] { (*task)(); });
        return future;
    }

    // Threads worth starting for this machine: one per core, at most `cap`; none on a single core.
    static std::size_t default_threads(std::size_t cap);

private:
    void enqueue(std::function<void()> job);
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace tamrik
