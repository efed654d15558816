// The end of a wait with a limit in milliseconds, on the monotonic clock. A limit too long for the clock's
// range saturates: it stands for a moment that never comes, so the wait lasts as long as it needs.
#pragma once

#include <chrono>
#include <cstdint>

namespace tamrik {

class Deadline {
public:
    using Clock = std::chrono::steady_clock;

    // `ms` milliseconds from now, or never when that is beyond the clock's range.
    static Deadline after_ms(std::uint64_t ms);
    static Deadline never() { return Deadline(Clock::time_point::max()); }

    bool is_never() const { return when_ == Clock::time_point::max(); }
    bool passed() const { return !is_never() && Clock::now() >= when_; }
    Clock::time_point when() const { return when_; }
    // What is left, as poll(2) takes its time-out: -1 for never, whole milliseconds rounded up (so the
    // wait never wakes just short of its end), 0 once passed, at most the largest int.
    int poll_timeout() const;

private:
    explicit Deadline(Clock::time_point when) : when_(when) {}
    Clock::time_point when_;
};

}  // namespace tamrik
