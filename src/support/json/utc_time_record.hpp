// A UTC moment as record data: written as RFC 3339 text ending in "Z" (fraction only when not zero).
#pragma once

#include "support/json/record.hpp"
#include "support/text/time_text.hpp"
#include "support/text/utc_time.hpp"

template <>
struct tamrik::record::Codec<tamrik::UtcTime> {
    static Json encode(const UtcTime& t) { return time_text::rfc3339(t.seconds, t.nanoseconds); }
};
