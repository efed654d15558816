#include "core/call_lane.hpp"

#include <exception>

#include "core/task_error.hpp"
#include "core/task_pool.hpp"

namespace tamrik {
namespace {

template <typename Work>
void run_guarded(Work&& work) {
    try {
        work();
    } catch (...) {
        task_error::log("a step of a call lane", std::current_exception());
    }
}

}  // namespace

CallLane::Turn CallLane::take() {
    const std::lock_guard lock(mutex_);
    return Turn(this, taken_++);
}

void CallLane::end_turn(std::uint64_t number, Step step, Where where) {
    {
        const std::lock_guard lock(mutex_);
        if (number != current_) {
            waiting_.emplace(number, std::move(step));
            return;
        }
    }
    run_from(std::move(step), where);
}

void CallLane::run_from(Step step, Where where) {
    // This turn, then every waiting turn that follows it, without the lock; each step's follow-up runs once
    // its turn is over.
    for (;;) {
        std::function<void()> after;
        run_guarded([&] {
            if (step) after = step();
        });
        step = nullptr;
        bool more = false;
        {
            const std::lock_guard lock(mutex_);
            const auto next = waiting_.find(++current_);
            more = next != waiting_.end();
            if (more) {
                step = std::move(next->second);
                waiting_.erase(next);
            }
        }
        if (after) run_guarded(after);
        if (!more) return;
        // The next turn is current and its step taken out: no other thread runs it, whoever ends a turn.
        if (where == Where::InPlace) {
            task_pool::spawn([this, step = std::move(step)]() mutable { run_from(std::move(step), Where::Here); });
            return;
        }
    }
}

}  // namespace tamrik
