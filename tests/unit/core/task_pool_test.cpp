// The task pool: tasks never wait for one another (a blocked task does not hold back the next), every
// task spawned from any number of threads runs exactly once, idle threads sleep and are handed new work,
// a task that throws ends alone, a thread the system refuses ends nothing, and a task that waits for its
// own tasks never waits for a thread that is not there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include <time.h>

#include "core/task_pool.hpp"
#include "support/log_capture.hpp"

namespace tamrik {
namespace {

using namespace std::chrono_literals;

// A count that tests wait on with a deadline.
class Counter {
public:
    void add() {
        const std::lock_guard lock(mutex_);
        ++count_;
        changed_.notify_all();
    }
    bool wait_for(int wanted, std::chrono::seconds deadline = 30s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, deadline, [&] { return count_ >= wanted; });
    }
    int count() {
        const std::lock_guard lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

TEST(TaskPool, TasksThatWaitForEachOtherAllRunAtOnce) {
    // Each task waits until all of them have started: this only ends when the pool gives every task a
    // thread of its own, whatever the number of cores.
    constexpr int kTasks = 48;
    for (int round = 0; round < 3; ++round) {  // later rounds reuse the threads the first one started
        Counter started, finished;
        for (int i = 0; i < kTasks; ++i)
            task_pool::spawn([&] {
                started.add();
                started.wait_for(kTasks);
                finished.add();
            });
        ASSERT_TRUE(finished.wait_for(kTasks)) << "round " << round << ": " << started.count() << " started";
    }
}

TEST(TaskPool, EveryTaskFromManyThreadsRunsOnce) {
    constexpr int kThreads = 8, kEach = 2000;
    std::vector<std::atomic<int>> runs(kThreads * kEach);
    Counter done;
    std::vector<std::thread> spawners;
    for (int t = 0; t < kThreads; ++t)
        spawners.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Now and then a pause, so that threads go idle between tasks and are handed new ones.
                if (i % 97 == 0) std::this_thread::sleep_for(100us);
                task_pool::spawn([&, slot = t * kEach + i] {
                    runs[slot].fetch_add(1);
                    done.add();
                });
            }
        });
    for (auto& spawner : spawners) spawner.join();
    ASSERT_TRUE(done.wait_for(kThreads * kEach));
    for (std::size_t slot = 0; slot < runs.size(); ++slot) ASSERT_EQ(runs[slot].load(), 1) << "task " << slot;
}

TEST(TaskPool, TasksSpawnedWhileThreadsGoIdleRunAtOnce) {
    // Spawned after pauses of every length around the moment a thread that just finished a task goes
    // back to sleep, a pair of tasks must both run at once: the first waits for the second, so the second
    // must not be left to a thread that took the first (nor be lost as a thread goes to sleep).
    for (int i = 0; i < 400; ++i) {
        const int pause = i % 2 == 0 ? i % 120 : 900 + i % 200;  // microseconds
        std::this_thread::sleep_for(std::chrono::microseconds(pause));
        Counter second, both;
        task_pool::spawn([&] {
            second.wait_for(1);
            both.add();
        });
        task_pool::spawn([&] {
            second.add();
            both.add();
        });
        // Well before the first task gives up waiting.
        ASSERT_TRUE(second.wait_for(1, 10s))
            << "pair " << i << " after " << pause << " us: the second task waited behind the first";
        ASSERT_TRUE(both.wait_for(2)) << "pair " << i;
    }
}

// Processor time of the clock, in microseconds.
double cpu_micros(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

TEST(TaskPool, ThreadsSleepBetweenTasks) {
    // Tasks that come a little apart, as calls made one after another do: between them the pool's
    // threads sleep, so the pool takes processor time for the tasks and their wake-ups, not for the gaps.
    Counter warm;
    task_pool::spawn([&] { warm.add(); });
    ASSERT_TRUE(warm.wait_for(1));
    const double process_start = cpu_micros(CLOCK_PROCESS_CPUTIME_ID), own_start = cpu_micros(CLOCK_THREAD_CPUTIME_ID);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 200; ++i) {
        Counter ran;
        task_pool::spawn([&] { ran.add(); });
        ASSERT_TRUE(ran.wait_for(1));
        std::this_thread::sleep_for(500us);
    }
    const double wall = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    const double pool = (cpu_micros(CLOCK_PROCESS_CPUTIME_ID) - process_start) -
                        (cpu_micros(CLOCK_THREAD_CPUTIME_ID) - own_start);
    EXPECT_LT(pool, wall / 4) << "the pool's threads took " << pool << " us of processor time in " << wall
                              << " us, most of it waiting for work";
}

TEST(TaskPool, ATaskSpawnedFromATaskRunsWhileItsParentWaits) {
    Counter child;
    Counter parent;
    task_pool::spawn([&] {
        task_pool::spawn([&] { child.add(); });
        child.wait_for(1);
        parent.add();
    });
    EXPECT_TRUE(parent.wait_for(1));
}

TEST(TaskPool, ATaskThatThrowsIsLoggedAndThePoolGoesOn) {
    testing::LogCapture log;
    Counter after;
    task_pool::spawn([] { throw std::runtime_error("lost the file"); });
    task_pool::spawn([] { throw 7; });
    for (int i = 0; i < 8; ++i) task_pool::spawn([&] { after.add(); });
    ASSERT_TRUE(after.wait_for(8));
    // The two throwing tasks ran first on threads of their own; give their log lines a moment.
    for (int i = 0; i < 100 && log.texts("task_error").size() < 2; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_THAT(log.texts("task_error"),
                ::testing::UnorderedElementsAre(
                    "error Task error in a background task: lost the file",
                    "error Task error in a background task: the work ended with an exception of unknown type"));
}

// The system refuses every new thread while one of these stands, as under a thread limit.
std::atomic<int> refused_starts{0};
void refuse_thread(std::function<void()>) {
    refused_starts.fetch_add(1);
    throw std::system_error(EAGAIN, std::generic_category(), "thread");
}
class ThreadsRefused {
public:
    ThreadsRefused() { task_pool::set_thread_start(&refuse_thread); }
    ~ThreadsRefused() { task_pool::set_thread_start(nullptr); }
};

TEST(TaskPool, TasksWaitForRunningThreadsWhenNoThreadCanStartAndThePoolRecovers) {
    testing::LogCapture log;
    // More tasks than the threads an earlier test may have left idle: each holds its thread until let go,
    // so the pool must start threads, from spawns and from the searches of threads that take a task.
    constexpr int kTasks = 200;
    Counter ran;
    {
        const ThreadsRefused refused;
        refused_starts = 0;
        std::mutex mutex;
        std::condition_variable changed;
        bool go = false;
        // From a thread of its own: with no thread of the pool left at all, the spawner runs tasks itself.
        std::thread spawner([&] {
            for (int i = 0; i < kTasks; ++i)
                task_pool::spawn([&] {
                    std::unique_lock lock(mutex);
                    changed.wait_for(lock, 30s, [&] { return go; });
                    lock.unlock();
                    ran.add();
                });
        });
        std::this_thread::sleep_for(200ms);
        {
            const std::lock_guard lock(mutex);
            go = true;
        }
        changed.notify_all();
        spawner.join();
        ASSERT_TRUE(ran.wait_for(kTasks)) << ran.count() << " of " << kTasks << " ran";
        EXPECT_GT(refused_starts.load(), 0);
    }
    const auto lines = log.texts("task_pool");
    ASSERT_EQ(lines.size(), 1u) << "logged once, however many starts were refused";
    EXPECT_THAT(lines[0], ::testing::StartsWith("error A thread of the task pool could not be started"));

    // The counts stayed true: once every thread has gone back to sleep a lone task wakes one (a thread
    // counted as searching that never started would leave it waiting), and tasks that need a thread
    // each at once get them.
    std::this_thread::sleep_for(50ms);
    Counter lone;
    task_pool::spawn([&] { lone.add(); });
    ASSERT_TRUE(lone.wait_for(1, 5s)) << "a task waits for a thread the pool counts but does not have";
    constexpr int kTogether = 48;
    Counter started, finished;
    for (int i = 0; i < kTogether; ++i)
        task_pool::spawn([&] {
            started.add();
            started.wait_for(kTogether);
            finished.add();
        });
    ASSERT_TRUE(finished.wait_for(kTogether)) << started.count() << " started";
}

TEST(TaskPool, RunAllEndsWhenItsTasksCanGetNoThread) {
    // Every thread of the pool is held and the system gives no new one: run_all runs its tasks itself
    // rather than wait for a thread, and each runs once.
    Counter warm;
    for (int i = 0; i < 3; ++i) task_pool::spawn([&] { warm.add(); });
    ASSERT_TRUE(warm.wait_for(3));
    std::mutex mutex;
    std::condition_variable changed;
    bool let_go = false;
    Counter held;
    task_pool::set_thread_start(&refuse_thread);
    constexpr int kHolders = static_cast<int>(task_pool::kMaxThreads) + 8;
    for (int i = 0; i < kHolders; ++i)
        task_pool::spawn([&] {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return let_go; });
            lock.unlock();
            held.add();
        });
    std::vector<std::atomic<int>> runs(5);
    std::vector<std::function<void()>> tasks;
    for (auto& count : runs) tasks.push_back([&count] { count.fetch_add(1); });
    std::atomic<bool> ended{false};
    std::thread caller([&] {
        task_pool::run_all(std::move(tasks));
        ended = true;
    });
    // Waiting for a thread, run_all would not end before the holders are let go.
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (!ended && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(10ms);
    const bool ended_alone = ended;
    task_pool::set_thread_start(nullptr);
    {
        const std::lock_guard lock(mutex);
        let_go = true;
    }
    changed.notify_all();
    caller.join();
    ASSERT_TRUE(held.wait_for(kHolders));
    EXPECT_TRUE(ended_alone) << "run_all waited for a thread of the pool";
    for (const auto& count : runs) EXPECT_EQ(count.load(), 1);
}

}  // namespace
}  // namespace tamrik
