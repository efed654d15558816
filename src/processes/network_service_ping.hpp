// Reading the output of the system's ping program (the iputils format) into a reply: a reply line, an
// error line with its status, a run without either, or a failure text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/expected.hpp"
#include "support/json/record.hpp"

namespace tamrik::network_service {

struct PingReply {
    std::string status;
    std::optional<std::string> address;
    std::optional<std::uint64_t> roundtrip_time;
    std::optional<std::uint32_t> ttl;
};

inline constexpr std::string_view kPingReplyPattern =
    R"((?m)^\d+ bytes from (\S+): icmp_seq=\d+ ttl=(\d+) time=([\d.]+) ms)";
inline constexpr std::string_view kPingErrorPattern = R"((?m)^From (\S+?):? icmp_seq=\d+ (.+?)\s*$)";

// True when the text holds a ":".
bool is_ipv6_text(std::string_view text);

// The reply read from the program's two outputs and its exit code (none when a signal ended it), or the
// failure "Ping failed: {text}".
Result<PingReply> parse_ping_output(std::string_view out, std::string_view err, std::optional<int> exit_code);

}  // namespace tamrik::network_service

TAMRIK_RECORD(tamrik::network_service::PingReply, status, address, roundtrip_time, ttl);
