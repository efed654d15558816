/*
 * Turns the raw interface list of the system into the answer of network_info. network_info asks
 * the lister, interfaces_up drops what is not in use and turns the rest into text, and the result
 * is wrapped as a success together with the host name. The encoder at the end decides which keys
 * an address object carries.
 */
#include "processes/network_service_info.hpp"

#include <net/if.h>

#include <fmt/format.h>

#include "core/types.hpp"
#include "processes/network_service.hpp"
#include "support/url/host_name.hpp"

namespace tamrik::network_service {
namespace {

constexpr std::string_view kUnknownHost = "Unknown";
constexpr std::string_view kNoMac = "00:00:00:00:00:00";

// The mask of the top `prefix` bits; all zero for a prefix of 0 or longer than the address.
template <typename Bytes>
Bytes mask_of(unsigned prefix) {
    Bytes mask{};
    // A longer prefix would index past the end of the array in the loop below, so it gets the zero
    // mask as well.
    if (prefix == 0 || prefix > mask.size() * 8) return mask;
    // Bits are set from the top of each byte: an IPv4 prefix of 20 fills bytes 0 and 1 and sets
    // 0x80, 0x40, 0x20 and 0x10 in byte 2, giving 255.255.240.0.
    for (unsigned bit = 0; bit < prefix; ++bit) mask[bit / 8] |= static_cast<std::uint8_t>(0x80u >> (bit % 8));
    return mask;
}

template <typename Bytes>
InterfaceAddress address_entry(const Bytes& address, unsigned prefix, std::string_view family) {
    std::string text = ip_address::to_text(address);
    std::string cidr = fmt::format("{}/{}", text, prefix);
    return InterfaceAddress{std::move(text), ip_address::to_text(mask_of<Bytes>(prefix)), std::string(family),
                            std::move(cidr), std::nullopt};
}

std::string mac_text(const std::optional<std::array<std::uint8_t, 6>>& mac) {
    if (!mac) return std::string(kNoMac);
    const auto& b = *mac;
    return fmt::format("{:02x}:{:02x}:{:02x}:{:02x}:{:02x}:{:02x}", b[0], b[1], b[2], b[3], b[4], b[5]);
}

}  // namespace

std::vector<InterfaceInfo> interfaces_up(const std::vector<network_interfaces::Interface>& listed) {
    std::vector<InterfaceInfo> kept;
    for (const auto& interface : listed) {
        // Both flags must be set: an interface that is switched on but has no carrier is up
        // without running.
        if ((interface.flags & IFF_UP) == 0 || (interface.flags & IFF_RUNNING) == 0) continue;
        InterfaceInfo info;
        for (const auto& network : interface.ipv4) info.addresses.push_back(address_entry(network.address, network.prefix, "IPv4"));
        for (std::size_t i = 0; i < interface.ipv6.size(); ++i) {
            auto entry = address_entry(interface.ipv6[i].address, interface.ipv6[i].prefix, "IPv6");
            // An IPv6 entry is given a scope id even when none was listed, so its object has the
            // key, if need be with 0.
            entry.scopeid = i < interface.ipv6_scope_ids.size() ? interface.ipv6_scope_ids[i] : 0;
            info.addresses.push_back(std::move(entry));
        }
        if (info.addresses.empty()) continue;
        if (interface.gateways) {
            for (const auto& gateway : interface.gateways->ipv4) info.gateways.push_back(ip_address::to_text(gateway));
            for (const auto& gateway : interface.gateways->ipv6) info.gateways.push_back(ip_address::to_text(gateway));
        }
        // Linux interfaces have no friendly name apart from their system name.
        info.name = interface.name;
        info.mac = mac_text(interface.mac);
        info.internal = (interface.flags & IFF_LOOPBACK) != 0;
        kept.push_back(std::move(info));
    }
    return kept;
}

ApiResponse network_info() {
    NetworkInfo info;
    info.interfaces = interfaces_up(network_interfaces::list_interfaces());
    info.hostname = host_name().value_or(std::string(kUnknownHost));
    return ApiResponse::success_with(info);
}

}  // namespace tamrik::network_service

tamrik::Json tamrik::record::Codec<tamrik::network_service::InterfaceAddress>::encode(
    const tamrik::network_service::InterfaceAddress& value) {
    Json out = Json::object();
    out["address"] = value.address;
    out["netmask"] = value.netmask;
    out["family"] = value.family;
    out["cidr"] = value.cidr;
    // Tests presence, not value: a scope id of 0 is still written.
    if (value.scopeid) out["scopeid"] = *value.scopeid;
    return out;
}
