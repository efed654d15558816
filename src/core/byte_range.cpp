/*
 * Decides which bytes of an entry a Range header asks for. A single range in bytes is honoured; a
 * malformed header, another unit or a list with commas selects the whole entry, while a
 * well-formed range that covers no byte is unsatisfiable. Both ends of a slice are inclusive.
 */
#include "core/byte_range.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "support/text/ascii.hpp"

namespace tamrik::byte_range {
namespace {

constexpr std::string_view kUnit = "bytes";
constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// One or more digits; a number past what 64 bits hold is taken as the largest, which is past every entry.
std::optional<std::uint64_t> number(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // The test is made before multiplying, so nothing wraps, and a value that has reached
        // kMost stays there.
        value = value > (kMost - digit) / 10 ? kMost : value * 10 + digit;
    }
    return value;
}

}  // namespace

Selection select(std::string_view range_header, std::uint64_t size) {
    const std::string_view header = trimmed(range_header);
    const auto equals = header.find('=');
    if (equals == std::string_view::npos || !ascii::equal_nocase(header.substr(0, equals), kUnit))
        return Whole{};
    const std::string_view wanted = trimmed(header.substr(equals + 1));
    const auto dash = wanted.find('-');
    if (dash == std::string_view::npos || wanted.find(',') != std::string_view::npos) return Whole{};
    const std::string_view before = wanted.substr(0, dash);
    const std::string_view after = wanted.substr(dash + 1);

    if (before.empty()) {  // the last N bytes
        const auto length = number(after);
        if (!length) return Whole{};
        // An empty entry must leave here, or size - 1 below would wrap.
        if (*length == 0 || size == 0) return Unsatisfiable{};
        // For 1000 bytes, "-200" gives 800 to 999 and "-5000" gives 0 to 999.
        return Slice{*length >= size ? 0 : size - *length, size - 1};
    }
    const auto first = number(before);
    const auto last = after.empty() ? std::optional<std::uint64_t>(kMost) : number(after);
    // Reversed ends such as "5-2" count as malformed, whatever the size.
    if (!first || !last || *last < *first) return Whole{};
    if (*first >= size) return Unsatisfiable{};
    // size is above first here, so it is not zero; "500-" of 1000 bytes ends at 999.
    return Slice{*first, std::min(*last, size - 1)};
}

}  // namespace tamrik::byte_range
