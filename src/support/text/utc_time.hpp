// A UTC moment as record data: written as RFC 3339 text ending in "Z" (fraction only when not zero).
#pragma once

#include <cstdint>

#include "support/json/record.hpp"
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

template <>
struct tamrik::record::Codec<tamrik::UtcTime> {
    static Json encode(const UtcTime& t) { return time_text::rfc3339(t.seconds, t.nanoseconds); }
};
