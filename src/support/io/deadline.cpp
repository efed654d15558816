#include "support/io/deadline.hpp"

#include <algorithm>
#include <climits>

namespace tamrik {

Deadline Deadline::after_ms(std::uint64_t ms) {
    using std::chrono::milliseconds;
    const auto now = Clock::now();
    // The room left on the clock, counted in whole milliseconds: a span that fills it never ends. Turning
    // `ms` into the clock's nanoseconds first would overflow for about 9.2e12 ms and more.
    const auto room = std::chrono::duration_cast<milliseconds>(Clock::time_point::max() - now).count();
    if (room <= 0 || ms >= static_cast<std::uint64_t>(room)) return never();
    return Deadline(now + milliseconds(static_cast<milliseconds::rep>(ms)));
}

int Deadline::poll_timeout() const {
    if (is_never()) return -1;
    const auto left = when_ - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<std::chrono::milliseconds::rep>(ms, INT_MAX));
}

}  // namespace tamrik
