// The run-time on which command tasks run: a pool of threads that grows with demand (up to a cap) and
// lets idle threads go, so any number of slow commands never delay a fast one.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace tamrik::task_pool {

inline constexpr std::size_t kMaxThreads = 512;

// Starts the task on a free thread (starting one when none is idle) and returns at once. Where the system
// refuses a new thread, the task waits for a thread of the pool to come free; with no thread left at all
// it runs in the caller.
void spawn(std::function<void()> task);

// Runs the tasks at once on the pool and returns when every one has ended. The caller runs itself each
// task that no thread has started by the time it would wait, so a task of the pool that waits for its
// own tasks never waits for a thread that is not there. A task that throws is logged and ends alone.
void run_all(std::vector<std::function<void()>> tasks);

// How the pool starts a thread: runs `body` on a new detached thread, or throws std::system_error as
// std::thread does when the system refuses one. Tests put one in place that fails; none restores the
// system's.
using ThreadStart = void (*)(std::function<void()> body);
void set_thread_start(ThreadStart start);

}  // namespace tamrik::task_pool
