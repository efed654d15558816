// The answer of network_info: the host name and the interfaces that are up, running and hold an address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "processes/network_service_interfaces.hpp"
#include "support/json/record.hpp"

namespace tamrik::network_service {

struct InterfaceAddress {
    std::string address;
    std::string netmask;
    std::string family;
    std::string cidr;
    std::optional<std::uint32_t> scopeid;  // IPv6 only; an IPv4 address's object has no such key
};

struct InterfaceInfo {
    std::string name;
    std::string mac;
    bool internal = false;
    std::vector<InterfaceAddress> addresses;
    std::vector<std::string> gateways;
};

struct NetworkInfo {
    std::string hostname;
    std::vector<InterfaceInfo> interfaces;
};

// The kept interfaces of the lister's list, in its order.
std::vector<InterfaceInfo> interfaces_up(const std::vector<network_interfaces::Interface>& listed);

}  // namespace tamrik::network_service

template <>
struct tamrik::record::Codec<tamrik::network_service::InterfaceAddress> {
    static Json encode(const tamrik::network_service::InterfaceAddress& value);
};

TAMRIK_RECORD(tamrik::network_service::InterfaceInfo, name, mac, internal, addresses, gateways);
TAMRIK_RECORD(tamrik::network_service::NetworkInfo, hostname, interfaces);
