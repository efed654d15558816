// RFC 3339 text in UTC ending in "Z".
#pragma once

#include <cstdint>
#include <string>
#include <ctime>

namespace tamrik::time_text {

// Fraction: none when the nanoseconds are 0, else 3, 6 or 9 digits, the shortest of these that is exact.
std::string rfc3339(std::int64_t seconds, std::uint32_t nanoseconds);
// Whole seconds, no fraction.
std::string rfc3339_seconds(std::int64_t seconds);
// The real-time clock now.
std::string now_rfc3339();
timespec now();

}  // namespace tamrik::time_text
