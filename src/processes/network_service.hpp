// Name lookups and the TCP probe: the system resolver's addresses of a host, the name of an address,
// and whether something accepts a TCP connection within a time-out.
#pragma once

#include <cstdint>
#include <string>

#include "core/types.hpp"

namespace tamrik::network_service {

ApiResponse dns_lookup_host(const std::string& host);
ApiResponse dns_lookup_addr(const std::string& address);
ApiResponse tcp_connect(const std::string& host, std::uint16_t port, std::uint64_t timeout_ms);

}  // namespace tamrik::network_service
