// Deadlines from limits in milliseconds: a limit too long for the monotonic clock never passes (rather than
// wrapping into the past), and poll(2) gets what is left, rounded up and within an int.
#include "support/io/deadline.hpp"

#include <climits>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace tamrik {
namespace {

TEST(Deadline, LimitsBeyondTheClocksRangeNeverPass) {
    struct Case {
        std::uint64_t ms;
        bool never;
        int least_poll;  // poll_timeout() lies in [least_poll, most_poll]
        int most_poll;
    } cases[] = {
        {0, false, 0, 0},
        {1500, false, 1, 1500},
        {1'000'000'000'000, false, INT_MAX, INT_MAX},  // 31 years: within the clock, beyond poll's int
        {9'223'372'036'855, true, -1, -1},             // the clock's whole range in milliseconds, and more
        {10'000'000'000'000, true, -1, -1},
        {std::numeric_limits<std::uint64_t>::max(), true, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ms);
        const Deadline deadline = Deadline::after_ms(c.ms);
        EXPECT_EQ(deadline.is_never(), c.never);
        EXPECT_EQ(deadline.passed(), c.ms == 0);
        EXPECT_GE(deadline.poll_timeout(), c.least_poll);
        EXPECT_LE(deadline.poll_timeout(), c.most_poll);
    }
    EXPECT_TRUE(Deadline::never().is_never());
    EXPECT_FALSE(Deadline::never().passed());
}

}  // namespace
}  // namespace tamrik
