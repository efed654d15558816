/*
 * Converts addresses between text, byte arrays in network order and socket structures. Parsing
 * tries IPv4 and then IPv6, and the IPv6 parser hands a dotted ending to the IPv4 one. Formatting
 * runs the other way: a socket address becomes an Address, an IPv6 one is regrouped into eight
 * 16-bit values, and the group formatter shortens the zeros. The functions share no state, and the
 * parsers give nullopt for malformed text.
 */
#include "support/url/ip_address.hpp"

#include <arpa/inet.h>

#include <cstring>

#include <fmt/format.h>

#include "support/text/hex_digit.hpp"

namespace tamrik::ip_address {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<V4> parse_v4(std::string_view text) {
    V4 out{};
    std::size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (at >= text.size() || text[at] != '.') return std::nullopt;
            ++at;
        }
        const std::size_t start = at;
        unsigned value = 0;
        while (at < text.size() && is_digit(text[at]) && at - start < 3) value = value * 10 + (text[at++] - '0');
        const std::size_t digits = at - start;
        // The loop stops after three digits, so a fourth is caught here: "1234.1.1.1" fails
        // instead of being read as 123.
        if (digits == 0 || (at < text.size() && is_digit(text[at]))) return std::nullopt;
        if (digits > 1 && text[start] == '0') return std::nullopt;
        if (value > 255) return std::nullopt;
        out[part] = static_cast<std::uint8_t>(value);
    }
    if (at != text.size()) return std::nullopt;
    return out;
}

std::optional<V6> parse_v6(std::string_view text) {
    // Groups before "::" collect in head and those after it in tail, because the width of the gap
    // is known only at the end.
    std::array<std::uint16_t, 8> head{}, tail{};
    int head_count = 0, tail_count = 0;
    bool compressed = false;
    std::size_t at = 0;
    if (text.substr(0, 2) == "::") {
        compressed = true;
        at = 2;
        if (at == text.size()) return V6{};
    } else if (!text.empty() && text[0] == ':') {
        return std::nullopt;
    }
    auto groups = [&]() -> int& { return compressed ? tail_count : head_count; };
    auto store = [&](std::uint16_t value) { (compressed ? tail : head)[groups()++] = value; };
    for (;;) {
        // Also bounds the stores: a group is written only while fewer than eight are held, so
        // neither array overruns.
        if (head_count + tail_count >= 8) return std::nullopt;
        // A dotted IPv4 tail takes the last two groups.
        const std::size_t next_colon = text.find(':', at);
        const std::string_view rest = text.substr(at, next_colon == std::string_view::npos ? text.npos : next_colon - at);
        if (next_colon == std::string_view::npos && rest.find('.') != std::string_view::npos) {
            auto v4 = parse_v4(rest);
            if (!v4 || head_count + tail_count > 6) return std::nullopt;
            store(static_cast<std::uint16_t>(((*v4)[0] << 8) | (*v4)[1]));
            store(static_cast<std::uint16_t>(((*v4)[2] << 8) | (*v4)[3]));
            at = text.size();
            break;
        }
        std::size_t digits = 0;
        unsigned value = 0;
        while (at < text.size() && digits < 4 && hex_digit_value(text[at]) >= 0) {
            value = value * 16 + static_cast<unsigned>(hex_digit_value(text[at++]));
            ++digits;
        }
        // An empty group fails, which is also how "1:::2" is refused.
        if (digits == 0) return std::nullopt;
        store(static_cast<std::uint16_t>(value));
        if (at == text.size()) break;
        if (text[at] != ':') return std::nullopt;
        ++at;
        if (at < text.size() && text[at] == ':') {
            if (compressed) return std::nullopt;
            compressed = true;
            ++at;
            if (at == text.size()) break;
        } else if (at == text.size()) {
            return std::nullopt;  // a trailing single ":"
        }
    }
    const int total = head_count + tail_count;
    // "::" must stand for at least one group, so at most seven may be written beside it; without
    // it exactly eight are needed.
    if (compressed ? total > 7 : total != 8) return std::nullopt;
    std::array<std::uint16_t, 8> all{};
    for (int i = 0; i < head_count; ++i) all[i] = head[i];
    // Tail groups are set against the right end: for "1::2:3" tail_count is 2, so they go to 6 and
    // 7 and the gap stays zero.
    for (int i = 0; i < tail_count; ++i) all[8 - tail_count + i] = tail[i];
    V6 out{};
    for (int i = 0; i < 8; ++i) {
        out[2 * i] = static_cast<std::uint8_t>(all[i] >> 8);
        out[2 * i + 1] = static_cast<std::uint8_t>(all[i] & 0xFF);
    }
    return out;
}

std::optional<Address> parse(std::string_view text) {
    if (auto v4 = parse_v4(text)) return Address(*v4);
    if (auto v6 = parse_v6(text)) return Address(*v6);
    return std::nullopt;
}

std::string to_text(const Address& address) {
    if (const auto* v4 = std::get_if<V4>(&address)) return fmt::format("{}.{}.{}.{}", (*v4)[0], (*v4)[1], (*v4)[2], (*v4)[3]);
    const auto& v6 = std::get<V6>(address);
    std::array<std::uint16_t, 8> groups{};
    for (int i = 0; i < 8; ++i) groups[i] = static_cast<std::uint16_t>((v6[2 * i] << 8) | v6[2 * i + 1]);
    // IPv4-mapped: ::ffff:a.b.c.d
    if (groups[0] == 0 && groups[1] == 0 && groups[2] == 0 && groups[3] == 0 && groups[4] == 0 && groups[5] == 0xFFFF)
        return fmt::format("::ffff:{}.{}.{}.{}", v6[12], v6[13], v6[14], v6[15]);
    return v6_groups_text(groups);
}

std::string v6_groups_text(const std::array<std::uint16_t, 8>& groups) {
    // The first longest run of two or more zero groups becomes "::".
    int best_start = -1, best_length = 1;
    for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && groups[j] == 0) ++j;
        // Starting best_length at 1 leaves a lone zero group written as "0", and the strict
        // comparison keeps the earlier of two equal runs.
        if (j - i > best_length) {
            best_start = i;
            best_length = j - i;
        }
        i = j;
    }
    std::string out;
    for (int i = 0; i < 8; ++i) {
        if (i == best_start) {
            out += "::";
            i += best_length - 1;
            continue;
        }
        // No separator goes right after "::", which already ends in a colon: 1,0,0,0,0,0,0,2 gives
        // "1::2".
        if (!out.empty() && out.back() != ':') out += ':';
        out += fmt::format("{:x}", groups[i]);
    }
    return out;
}

std::optional<Address> from_sockaddr(const sockaddr* address) {
    if (address->sa_family == AF_INET) {
        V4 out;
        // The address field is already in network order, as V4 is, so the bytes are copied without
        // swapping.
        std::memcpy(out.data(), &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
        return Address(out);
    }
    if (address->sa_family == AF_INET6) {
        V6 out;
        std::memcpy(out.data(), &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, 16);
        return Address(out);
    }
    return std::nullopt;
}

// Gives an empty string for a family that is not IP. Ports are held in network order, hence ntohs,
// and the brackets keep the port's colon apart from those of an IPv6 address.
std::string socket_address_text(const sockaddr* address) {
    const auto ip = from_sockaddr(address);
    if (!ip) return "";
    if (address->sa_family == AF_INET)
        return fmt::format("{}:{}", to_text(*ip), ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port));
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    if (v6->sin6_scope_id != 0) return fmt::format("[{}%{}]:{}", to_text(*ip), v6->sin6_scope_id, ntohs(v6->sin6_port));
    return fmt::format("[{}]:{}", to_text(*ip), ntohs(v6->sin6_port));
}

}  // namespace tamrik::ip_address
