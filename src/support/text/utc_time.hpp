// A UTC moment, seconds and nanoseconds since the epoch. Records write it as RFC 3339 text
// (support/json/utc_time_record.hpp).
#pragma once

#include <cstdint>

#include "support/text/time_text.hpp"

namespace tamrik {

struct UtcTime {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;

    static UtcTime now() {
        timespec ts = time_text::now();
        return {ts.tv_sec, static_cast<std::uint32_t>(ts.tv_nsec)};
    }
};

}  // namespace tamrik
