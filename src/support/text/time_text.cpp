#include "support/text/time_text.hpp"

#include <fmt/format.h>

namespace tamrik::time_text {
namespace {

// Days since 1970-01-01 to a civil date (proleptic Gregorian), valid for the whole int64 range we use.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
}

}  // namespace

std::string rfc3339(std::int64_t seconds, std::uint32_t nanos) {
    std::int64_t days = seconds / 86400;
    std::int64_t rem = seconds % 86400;
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    std::int64_t y;
    unsigned m, d;
    civil_from_days(days, y, m, d);
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", y, m, d, rem / 3600, rem % 3600 / 60, rem % 60);
    if (nanos == 0) {
    } else if (nanos % 1000000 == 0) {
        out += fmt::format(".{:03}", nanos / 1000000);
    } else if (nanos % 1000 == 0) {
        out += fmt::format(".{:06}", nanos / 1000);
    } else {
        out += fmt::format(".{:09}", nanos);
    }
    out += 'Z';
    return out;
}

std::string rfc3339_seconds(std::int64_t seconds) { return rfc3339(seconds, 0); }

timespec now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts;
}

std::string now_rfc3339() {
    timespec ts = now();
    return rfc3339(ts.tv_sec, static_cast<std::uint32_t>(ts.tv_nsec));
}

}  // namespace tamrik::time_text
