// The turns of a call lane: steps run in the order their turns were taken, whichever thread offers them
// first and however late; a turn given up lets the next go; no thread waits for a turn.
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/call_lane.hpp"

namespace tamrik {
namespace {

// A step as the lane takes it: what runs in the turn, nothing after it.
CallLane::Step in_turn(std::function<void()> work) {
    return [work = std::move(work)]() -> std::function<void()> {
        work();
        return nullptr;
    };
}

TEST(CallLane, StepsRunInTheOrderOfTheirTurnsWithoutWaiting) {
    CallLane lane;
    std::vector<int> ran;
    auto first = lane.take();
    auto second = lane.take();
    auto third = lane.take();
    auto given_up = std::make_optional(lane.take());
    auto fifth = lane.take();
    // Later turns offered first are kept, and the offering thread goes on at once.
    std::move(third).run(in_turn([&] { ran.push_back(3); }));
    std::move(fifth).run(in_turn([&] { ran.push_back(5); }));
    given_up.reset();
    std::thread other([&] { std::move(second).run(in_turn([&] { ran.push_back(2); })); });
    other.join();
    EXPECT_TRUE(ran.empty()) << "a step ran before the turns ahead of it";
    // The first turn's thread runs every kept step that follows it, in order.
    std::move(first).run(in_turn([&] { ran.push_back(1); }));
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 5}));
    std::move(lane.take()).run(in_turn([&] { ran.push_back(6); }));
    EXPECT_EQ(ran.back(), 6) << "a turn with none ahead runs at once";
}

// What a step gives back runs once its turn is over: a call answered there finds the lane free for the
// call it sends next.
TEST(CallLane, AStepsFollowUpRunsAfterItsTurn) {
    CallLane lane;
    bool next_ran_at_once = false;
    std::move(lane.take()).run([&]() -> std::function<void()> {
        return [&] {
            bool ran = false;
            std::move(lane.take()).run(in_turn([&] { ran = true; }));
            next_ran_at_once = ran;
        };
    });
    EXPECT_TRUE(next_ran_at_once);
}

// A turn that ends on the thread that received its call (the main thread) runs nothing of the turns
// waiting behind it there: a queued step (a log_write's, which forwards its record to the logger) goes on
// on a worker, whether the turn ran its own step in place or was given up there.
TEST(CallLane, TheStepsBehindATurnEndedInPlaceRunOnAWorker) {
    using EndInPlace = void (*)(CallLane::Turn, std::thread::id&);
    const std::pair<const char*, EndInPlace> cases[] = {
        {"a step run in place",
         [](CallLane::Turn turn, std::thread::id& ran_on) {
             std::move(turn).run_in_place(in_turn([&] { ran_on = std::this_thread::get_id(); }));
         }},
        {"a turn given up", [](CallLane::Turn turn, std::thread::id& ran_on) {
             ran_on = std::this_thread::get_id();
             const CallLane::Turn given_up = std::move(turn);
         }},
    };
    // Outlives the test: the worker that runs the last step still ends its turn after the test saw it run.
    static CallLane lane;
    for (const auto& [name, end_in_place] : cases) {
        SCOPED_TRACE(name);
        auto first = lane.take();
        auto second = lane.take();
        std::promise<std::thread::id> behind;
        std::move(second).run(in_turn([&] { behind.set_value(std::this_thread::get_id()); }));
        std::thread::id first_ran_on;
        end_in_place(std::move(first), first_ran_on);
        EXPECT_EQ(first_ran_on, std::this_thread::get_id()) << "the turn's own step left the thread";
        EXPECT_NE(behind.get_future().get(), std::this_thread::get_id())
            << "a step waiting behind the turn ran on the thread that ended it in place";
        // Once the step behind has run, the lane goes on at once.
        bool third_ran = false;
        std::promise<void> third_done;
        std::move(lane.take()).run(in_turn([&] {
            third_ran = true;
            third_done.set_value();
        }));
        third_done.get_future().wait();
        EXPECT_TRUE(third_ran);
    }
}

}  // namespace
}  // namespace tamrik
