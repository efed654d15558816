#include "processes/network_service_ping.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "support/text/regex.hpp"
#include "support/text/unicode_case.hpp"
#include "support/text/white_space.hpp"

namespace tamrik::network_service {
namespace {

constexpr std::string_view kPingPrefix = "ping: ";
constexpr std::string_view kNoAnswer = "no answer";

// The round-trip time in whole milliseconds, halves away from zero; a text that is no number gives 0.
std::uint64_t whole_milliseconds(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (end != text.data() + text.size()) return 0;
    if (error == std::errc::result_out_of_range) {
        // Too large or too small for a double: only digits and dots here, so a nonzero digit before the
        // first dot means too large.
        const std::string_view whole = text.substr(0, text.find('.'));
        return whole.find_first_not_of('0') == std::string_view::npos ? 0 : std::numeric_limits<std::uint64_t>::max();
    }
    if (error != std::errc()) return 0;
    const double rounded = std::round(value);
    if (!(rounded > 0)) return 0;
    if (rounded >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(rounded);
}

std::optional<std::uint32_t> decimal_u32(std::string_view text) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The status of an error line's message, the first row whose text occurs in it.
std::string error_status(std::string_view message, std::string_view address) {
    const std::string lower = unicode_case::to_lower(message);
    auto has = [&](std::string_view part) { return lower.find(part) != std::string::npos; };
    if (has("time to live exceeded") || has("hop limit")) return "TtlExpired";
    if (has("reassembly")) return "TtlReassemblyTimeExceeded";
    if (has("host unreachable") || has("address unreachable")) return "DestinationHostUnreachable";
    if (has("net unreachable") || has("no route")) return "DestinationNetworkUnreachable";
    if (has("protocol unreachable")) return "DestinationProtocolUnreachable";
    if (has("port unreachable")) return "DestinationPortUnreachable";
    if (has("prohibited") || has("filtered"))
        return is_ipv6_text(address) ? "DestinationProhibited" : "DestinationProtocolUnreachable";
    return "DestinationUnreachable";
}

std::string group_text(const regex::Groups& groups, std::size_t index) {
    return index < groups.size() && groups[index] ? std::string(*groups[index]) : std::string();
}

}  // namespace

bool is_ipv6_text(std::string_view text) { return text.find(':') != std::string_view::npos; }

Result<PingReply> parse_ping_output(std::string_view out, std::string_view err, std::optional<int> exit_code) {
    // Built at every call: the patterns are constants, so compiling cannot fail but for a broken build.
    auto reply_pattern = regex::Pattern::compile(kPingReplyPattern);
    auto error_pattern = regex::Pattern::compile(kPingErrorPattern);
    if (!reply_pattern || !error_pattern) std::abort();

    if (auto groups = reply_pattern->search(out)) {
        return PingReply{"Success", group_text(*groups, 1), whole_milliseconds(group_text(*groups, 3)),
                         decimal_u32(group_text(*groups, 2))};
    }
    if (auto groups = error_pattern->search(out)) {
        std::string address = group_text(*groups, 1);
        std::string status = error_status(group_text(*groups, 2), address);
        return PingReply{std::move(status), std::move(address), std::nullopt, std::nullopt};
    }
    if (exit_code == 1) return PingReply{"TimedOut", std::nullopt, std::nullopt, std::nullopt};

    std::string_view text = white_space::trim(err);
    while (text.starts_with(kPingPrefix)) text.remove_prefix(kPingPrefix.size());
    return Failure{fmt::format("Ping failed: {}", text.empty() ? kNoAnswer : text)};
}

}  // namespace tamrik::network_service
