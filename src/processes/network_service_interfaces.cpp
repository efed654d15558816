/*
 * Builds the interface list from two sources: getifaddrs for names, flags and addresses, and a
 * route dump over netlink for gateways. The address list is walked twice, first to create the
 * interfaces from their link entries, then to attach the IP networks to them by name. The default
 * routes are then read once per family and joined to the interfaces by kernel index. If the
 * address list cannot be read the result is empty; if the routes cannot be read only gateways are
 * lacking.
 */
#include "processes/network_service_interfaces.hpp"

#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <memory>

#include "support/io/unique_fd.hpp"

namespace tamrik::network_interfaces {
namespace {

struct IfAddrsFree {
    void operator()(ifaddrs* list) const { ::freeifaddrs(list); }
};

unsigned prefix_of(const std::uint8_t* mask, std::size_t size) {
    unsigned bits = 0;
    for (std::size_t i = 0; i < size; ++i) bits += static_cast<unsigned>(std::popcount(mask[i]));
    return bits;
}

// The next hops of the default routes of one family, by outgoing interface index, in the kernel's order.
template <typename Address>
using HopsByIndex = std::map<int, std::vector<Address>>;

template <typename Address>
void add_hop(HopsByIndex<Address>& hops, int index, const void* data, std::size_t size) {
    // An index of 0 means the route named no outgoing interface. The size check keeps the copy
    // below within the attribute and refuses an address of another length.
    if (index <= 0 || size != sizeof(Address)) return;
    Address address;
    std::memcpy(address.data(), data, sizeof(Address));
    auto& list = hops[index];
    // The same gateway may come from several routes; it is listed once, at the place where it was
    // first seen.
    if (std::find(list.begin(), list.end(), address) == list.end()) list.push_back(address);
}

// One route message: a default unicast route with a gateway, plain or with several next hops.
template <typename Address>
void read_route(const nlmsghdr* header, HopsByIndex<Address>& hops) {
    const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(header));
    // A destination length of 0 marks a default route; the type test drops unreachable and
    // blackhole routes. The routing table is not looked at, so a default route of any dumped table
    // counts.
    if (route->rtm_dst_len != 0 || route->rtm_type != RTN_UNICAST) return;
    int out_index = 0;
    const void* gateway = nullptr;
    std::size_t gateway_size = 0;
    int length = static_cast<int>(RTM_PAYLOAD(header));
    for (const rtattr* attribute = RTM_RTA(route); RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
        if (attribute->rta_type == RTA_OIF && RTA_PAYLOAD(attribute) >= sizeof(int)) {
            std::memcpy(&out_index, RTA_DATA(attribute), sizeof(int));
        } else if (attribute->rta_type == RTA_GATEWAY) {
            // Only a pointer into the receive buffer is kept. Gateway and outgoing interface are
            // separate attributes, so they are paired after the loop, whichever comes first.
            gateway = RTA_DATA(attribute);
            gateway_size = RTA_PAYLOAD(attribute);
        } else if (attribute->rta_type == RTA_MULTIPATH) {
            // A multipath route holds a list of next hops, each with its own interface index and
            // its own nested attributes.
            const auto* hop = static_cast<const rtnexthop*>(RTA_DATA(attribute));
            int left = static_cast<int>(RTA_PAYLOAD(attribute));
            while (RTNH_OK(hop, left)) {
                // The length of the nested attributes alone: a hop of 16 bytes less its 8-byte
                // header leaves 8, room for one IPv4 gateway (4 bytes of attribute header, 4 of
                // address).
                int hop_length = static_cast<int>(hop->rtnh_len) - static_cast<int>(RTNH_LENGTH(0));
                for (const rtattr* inner = RTNH_DATA(hop); RTA_OK(inner, hop_length); inner = RTA_NEXT(inner, hop_length))
                    if (inner->rta_type == RTA_GATEWAY) add_hop(hops, hop->rtnh_ifindex, RTA_DATA(inner), RTA_PAYLOAD(inner));
                // RTNH_NEXT does not count down the remaining length as RTA_NEXT does, so it is
                // done here, before hop moves on and its length can no longer be read.
                left -= NLMSG_ALIGN(hop->rtnh_len);
                hop = RTNH_NEXT(hop);
            }
        }
    }
    // A default route without a gateway, as on a point-to-point link, adds nothing.
    if (gateway) add_hop(hops, out_index, gateway, gateway_size);
}

// Dumps the routes of one family over a route netlink socket; nothing when the kernel cannot be asked.
template <typename Address>
HopsByIndex<Address> default_route_hops(unsigned char family) {
    HopsByIndex<Address> hops;
    UniqueFd socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!socket) return hops;
    struct {
        nlmsghdr header;
        rtmsg route;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    // The dump flag asks for the whole table, which arrives as many messages over one or more
    // reads.
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.route.rtm_family = family;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(socket.get(), &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) < 0)
        return hops;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t received = ::recv(socket.get(), buffer.data(), buffer.size(), 0);
        if (received < 0 && errno == EINTR) continue;
        // A failed read ends the dump but keeps the hops gathered so far.
        if (received <= 0) return hops;
        // NLMSG_OK and NLMSG_NEXT, in unsigned sizes (the macros compare the message's length with an int).
        const char* at = buffer.data();
        for (auto left = static_cast<std::size_t>(received); left >= sizeof(nlmsghdr);) {
            const auto* header = reinterpret_cast<const nlmsghdr*>(at);
            // A length below the header size could stop the walk from advancing, and one above
            // left would read past the received bytes.
            if (header->nlmsg_len < sizeof(nlmsghdr) || header->nlmsg_len > left) break;
            // The end mark must leave the outer loop too: another recv would wait for data that
            // does not come.
            if (header->nlmsg_type == NLMSG_DONE || header->nlmsg_type == NLMSG_ERROR) return hops;
            if (header->nlmsg_type == RTM_NEWROUTE) read_route(header, hops);
            // Alignment can pass the end at the last message: with a length of 30 and 30 bytes
            // left, the aligned 32 would wrap the unsigned left around.
            const std::size_t step = std::min<std::size_t>(NLMSG_ALIGN(header->nlmsg_len), left);
            at += step;
            left -= step;
        }
    }
}

}  // namespace

std::vector<Interface> list_interfaces() {
    std::vector<Interface> interfaces;
    ifaddrs* raw = nullptr;
    if (::getifaddrs(&raw) != 0) return interfaces;
    const std::unique_ptr<ifaddrs, IfAddrsFree> list(raw);

    std::vector<int> indexes;  // parallel to interfaces
    // The pointer returned points into the vector and is good only until the next push_back.
    auto find = [&](const std::string& name) -> Interface* {
        for (auto& interface : interfaces)
            if (interface.name == name) return &interface;
        return nullptr;
    };
    // The link entries come first, one per interface, with its index, flags and hardware address.
    for (const ifaddrs* entry = list.get(); entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_PACKET || find(entry->ifa_name)) continue;
        const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        Interface interface;
        interface.name = entry->ifa_name;
        interface.flags = entry->ifa_flags;
        // Hardware addresses of another length leave mac empty.
        if (link->sll_halen == 6) {
            std::array<std::uint8_t, 6> mac{};
            std::memcpy(mac.data(), link->sll_addr, 6);
            interface.mac = mac;
        }
        interfaces.push_back(std::move(interface));
        indexes.push_back(link->sll_ifindex);
    }
    for (const ifaddrs* entry = list.get(); entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || !entry->ifa_netmask) continue;
        const int family = entry->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        // An IPv4 address with a label ("eth0:1") belongs to the interface before the colon.
        std::string name = entry->ifa_name;
        Interface* interface = find(name);
        // The full name is tried first, so an interface whose own name holds a colon is still
        // matched.
        if (!interface && name.find(':') != std::string::npos) interface = find(name.substr(0, name.find(':')));
        if (!interface) {
            interfaces.push_back(Interface{name, entry->ifa_flags, std::nullopt, {}, {}, {}, std::nullopt});
            // Index 0 keeps indexes parallel; add_hop refuses that index, so such an interface
            // gets no gateways.
            indexes.push_back(0);
            // Taken after the push, since growing the vector may move its elements.
            interface = &interfaces.back();
        }
        if (family == AF_INET) {
            const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            const auto* mask = reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask);
            V4Network network;
            std::memcpy(network.address.data(), &address->sin_addr, 4);
            network.prefix = prefix_of(reinterpret_cast<const std::uint8_t*>(&mask->sin_addr), 4);
            interface->ipv4.push_back(network);
        } else {
            const auto* address = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            const auto* mask = reinterpret_cast<const sockaddr_in6*>(entry->ifa_netmask);
            V6Network network;
            std::memcpy(network.address.data(), &address->sin6_addr, 16);
            network.prefix = prefix_of(reinterpret_cast<const std::uint8_t*>(&mask->sin6_addr), 16);
            interface->ipv6.push_back(network);
            // Pushed together with the network, so that both vectors keep the same length and
            // order.
            interface->ipv6_scope_ids.push_back(address->sin6_scope_id);
        }
    }

    const auto v4_hops = default_route_hops<ip_address::V4>(AF_INET);
    const auto v6_hops = default_route_hops<ip_address::V6>(AF_INET6);
    for (std::size_t i = 0; i < interfaces.size(); ++i) {
        const auto v4 = v4_hops.find(indexes[i]);
        const auto v6 = v6_hops.find(indexes[i]);
        // Leaves gateways unset rather than set with two empty lists.
        if (v4 == v4_hops.end() && v6 == v6_hops.end()) continue;
        Gateways gateways;
        if (v4 != v4_hops.end()) gateways.ipv4 = v4->second;
        if (v6 != v6_hops.end()) gateways.ipv6 = v6->second;
        interfaces[i].gateways = std::move(gateways);
    }
    return interfaces;
}

}  // namespace tamrik::network_interfaces
