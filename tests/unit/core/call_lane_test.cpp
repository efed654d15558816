// The turns of a call lane: steps run in the order their turns were taken, whichever thread offers them
// first and however late; a turn given up lets the next go; no thread waits for a turn.
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/call_lane.hpp"

namespace tamrik {
namespace {

TEST(CallLane, StepsRunInTheOrderOfTheirTurnsWithoutWaiting) {
    CallLane lane;
    std::vector<int> ran;
    auto first = lane.take();
    auto second = lane.take();
    auto third = lane.take();
    auto given_up = std::make_optional(lane.take());
    auto fifth = lane.take();
    // Later turns offered first are kept, and the offering thread goes on at once.
    std::move(third).run([&] { ran.push_back(3); });
    std::move(fifth).run([&] { ran.push_back(5); });
    given_up.reset();
    std::thread other([&] { std::move(second).run([&] { ran.push_back(2); }); });
    other.join();
    EXPECT_TRUE(ran.empty()) << "a step ran before the turns ahead of it";
    // The first turn's thread runs every kept step that follows it, in order.
    std::move(first).run([&] { ran.push_back(1); });
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 5}));
    std::move(lane.take()).run([&] { ran.push_back(6); });
    EXPECT_EQ(ran.back(), 6) << "a turn with none ahead runs at once";
}

}  // namespace
}  // namespace tamrik
