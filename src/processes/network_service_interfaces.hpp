// The network interfaces of the system as the kernel reports them to the calling thread's network
// namespace: flags, hardware address, IP networks and the gateways of the default routes through each.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/url/ip_address.hpp"

namespace tamrik::network_interfaces {

struct V4Network {
    ip_address::V4 address{};
    unsigned prefix = 0;
};

struct V6Network {
    ip_address::V6 address{};
    unsigned prefix = 0;
};

struct Gateways {
    std::vector<ip_address::V4> ipv4;
    std::vector<ip_address::V6> ipv6;
};

struct Interface {
    std::string name;
    unsigned flags = 0;  // the IFF_* bits
    std::optional<std::array<std::uint8_t, 6>> mac;
    std::vector<V4Network> ipv4;
    std::vector<V6Network> ipv6;
    std::vector<std::uint32_t> ipv6_scope_ids;  // parallel to ipv6
    std::optional<Gateways> gateways;
};

// Every interface in the order of its interface index; an interface without a default route through it
// has no gateways. A system question that fails gives fewer facts, never an error.
std::vector<Interface> list_interfaces();

}  // namespace tamrik::network_interfaces
