#include "core/call_lane.hpp"

#include <exception>

#include "core/task_error.hpp"

namespace tamrik {

CallLane::Turn CallLane::take() {
    const std::lock_guard lock(mutex_);
    return Turn(this, taken_++);
}

void CallLane::end_turn(std::uint64_t number, Step step) {
    std::unique_lock lock(mutex_);
    if (number != current_) {
        waiting_.emplace(number, std::move(step));
        return;
    }
    // This turn, then every waiting turn that follows it, on this thread and without the lock; each
    // step's follow-up runs once its turn is over.
    for (;;) {
        lock.unlock();
        std::function<void()> after;
        try {
            if (step) after = step();
        } catch (...) {
            task_error::log("a step of a call lane", std::current_exception());
        }
        step = nullptr;
        lock.lock();
        const auto next = waiting_.find(++current_);
        const bool more = next != waiting_.end();
        if (more) {
            step = std::move(next->second);
            waiting_.erase(next);
        }
        lock.unlock();
        if (after) {
            try {
                after();
            } catch (...) {
                task_error::log("a step of a call lane", std::current_exception());
            }
        }
        if (!more) return;
        lock.lock();
    }
}

}  // namespace tamrik
