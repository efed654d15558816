#include "core/call_lane.hpp"

#include <exception>

#include "core/task_error.hpp"

namespace tamrik {

CallLane::Turn CallLane::take() {
    const std::lock_guard lock(mutex_);
    return Turn(this, taken_++);
}

void CallLane::end_turn(std::uint64_t number, std::function<void()> step) {
    std::unique_lock lock(mutex_);
    if (number != current_) {
        waiting_.emplace(number, std::move(step));
        return;
    }
    // This turn, then every waiting turn that follows it, on this thread and without the lock.
    for (;;) {
        lock.unlock();
        if (step) {
            try {
                step();
            } catch (...) {
                task_error::log("a step of a call lane", std::current_exception());
            }
            step = nullptr;
        }
        lock.lock();
        const auto next = waiting_.find(++current_);
        if (next == waiting_.end()) return;
        step = std::move(next->second);
        waiting_.erase(next);
    }
}

}  // namespace tamrik
