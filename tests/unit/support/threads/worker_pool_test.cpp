// The worker pool when the system refuses some or all of its threads: it keeps those that started, every
// job still runs and gives its result, and the pool goes without ending the process.
#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <system_error>
#include <thread>
#include <vector>

#include "support/threads/worker_pool.hpp"

namespace tamrik {
namespace {

TEST(WorkerPool, JobsRunOnTheThreadsTheSystemGives) {
    constexpr std::size_t kAsked = 4;
    for (const std::size_t given : {std::size_t{0}, std::size_t{2}, kAsked}) {
        SCOPED_TRACE(given);
        std::size_t started = 0;
        const auto start = [&](std::function<void()> body) {
            if (started == given) throw std::system_error(EAGAIN, std::generic_category(), "thread");
            ++started;
            return WorkerPool::start_thread(std::move(body));
        };
        WorkerPool pool(kAsked, start);
        EXPECT_EQ(pool.size(), given);
        std::vector<std::future<int>> results;
        for (int i = 0; i < 100; ++i) results.push_back(pool.submit([i] { return i * i; }));
        for (int i = 0; i < 100; ++i) ASSERT_EQ(results[i].get(), i * i);
    }
}

}  // namespace
}  // namespace tamrik
