// IP addresses as text: the strict literal parsers (dotted IPv4 without leading zeros, IPv6 in its
// standard text form without zone or brackets) and the one formatter (RFC 5952 for IPv6).
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tamrik::ip_address {

using V4 = std::array<std::uint8_t, 4>;
using V6 = std::array<std::uint8_t, 16>;
using Address = std::variant<V4, V6>;

// Exactly four decimal numbers 0..255 of one to three digits, no leading zero but for 0 itself.
std::optional<V4> parse_v4(std::string_view text);
// Groups of one to four hex digits, at most one "::", optionally a dotted IPv4 tail; no zone.
std::optional<V6> parse_v6(std::string_view text);
// IPv4 first, then IPv6; the whole text must be used.
std::optional<Address> parse(std::string_view text);

// Dotted decimal, or RFC 5952 (lower case, the first longest run of two or more zero groups as "::",
// IPv4-mapped addresses with a dotted tail).
std::string to_text(const Address& address);
// The eight groups of an IPv6 address in that form, without the IPv4-mapped tail: what a URL's host holds
// between its brackets.
std::string v6_groups_text(const std::array<std::uint16_t, 8>& groups);

// The address of a socket address of family AF_INET or AF_INET6; none for another family.
std::optional<Address> from_sockaddr(const sockaddr* address);
// "1.2.3.4:80", or "[::1]:80" with "%scope" before the bracket when the scope id is not 0.
std::string socket_address_text(const sockaddr* address);

}  // namespace tamrik::ip_address
