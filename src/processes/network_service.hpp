// Name lookups and probes: the system resolver's addresses of a host, the name of an address, whether
// something accepts a TCP connection within a time-out, one ping through the system's ping program, and
// the network interfaces that are up.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/types.hpp"
#include "processes/network_service_ping.hpp"

namespace tamrik::network_service {

inline constexpr std::string_view kPingProgram = "ping";
inline constexpr std::uint64_t kDefaultPingWaitMs = 5000;

ApiResponse dns_lookup_host(const std::string& host);
ApiResponse dns_lookup_addr(const std::string& address);
ApiResponse tcp_connect(const std::string& host, std::uint16_t port, std::uint64_t timeout_ms);
ApiResponse ping(const std::string& host, std::optional<std::uint64_t> timeout_ms);
ApiResponse network_info();

}  // namespace tamrik::network_service
