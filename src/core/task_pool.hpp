// The run-time on which command tasks run: a pool of threads that grows with demand (up to a cap) and
// lets idle threads go, so any number of slow commands never delay a fast one.
#pragma once

#include <cstddef>
#include <functional>

namespace tamrik::task_pool {

inline constexpr std::size_t kMaxThreads = 512;

// Starts the task on a free thread (starting one when none is idle) and returns at once.
void spawn(std::function<void()> task);

}  // namespace tamrik::task_pool
