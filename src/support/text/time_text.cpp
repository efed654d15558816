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

constexpr std::uint32_t kNanosPerSecond = 1000000000;

// `value` as exactly `width` decimal digits at `at` (value below 10^width).
void put_digits(char* at, std::uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        at[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

// The text for a year of four digits and a fraction below one second: the fraction as in rfc3339.
std::string four_digit_year(std::int64_t y, unsigned m, unsigned d, std::int64_t second_of_day, std::uint32_t nanos) {
    char text[] = "YYYY-MM-DDTHH:MM:SS.nnnnnnnnnZ";
    put_digits(text, static_cast<std::uint64_t>(y), 4);
    put_digits(text + 5, m, 2);
    put_digits(text + 8, d, 2);
    put_digits(text + 11, static_cast<std::uint64_t>(second_of_day / 3600), 2);
    put_digits(text + 14, static_cast<std::uint64_t>(second_of_day % 3600 / 60), 2);
    put_digits(text + 17, static_cast<std::uint64_t>(second_of_day % 60), 2);
    std::size_t end = 19;
    if (nanos != 0) {
        const int digits = nanos % 1000000 == 0 ? 3 : nanos % 1000 == 0 ? 6 : 9;
        const std::uint32_t scale = digits == 3 ? 1000000 : digits == 6 ? 1000 : 1;
        put_digits(text + 20, nanos / scale, digits);
        end = 20 + static_cast<std::size_t>(digits);
    }
    text[end++] = 'Z';
    return std::string(text, end);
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
    // Every answer's envelope carries a stamp, and every log entry read: the usual four-digit year and a
    // fraction below one second are written digit by digit, without a format string to read each time.
    if (y >= 0 && y <= 9999 && nanos < kNanosPerSecond) return four_digit_year(y, m, d, rem, nanos);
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
