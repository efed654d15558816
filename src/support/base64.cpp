/*
 * Encodes through a table of symbol pairs and decodes through a reverse table of byte values.
 * Decoding is strict: it checks symbols, then length and padding, and last the unused bits, so
 * that one byte string has exactly one accepted text. Nothing is returned from a partly valid
 * input.
 */
#include "support/base64.hpp"

#include <array>
#include <cstring>

#include <fmt/format.h>

#include "support/huge_pages.hpp"

namespace tamrik::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> make_table() {
    std::array<std::int8_t, 256> t{};
    // -1 marks bytes outside the alphabet, '=' among them, so padding in the middle of the text is
    // rejected as a symbol.
    for (auto& v : t) v = -1;
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return t;
}
constexpr auto kTable = make_table();

// The two symbols of every 12-bit value, so that encoding takes one look-up per two symbols.
constexpr std::array<char, 8192> make_pairs() {
    std::array<char, 8192> t{};
    for (int v = 0; v < 4096; ++v) {
        // For v = 65 both halves are 1, giving "BB".
        t[2 * v] = kAlphabet[v >> 6];
        t[2 * v + 1] = kAlphabet[v & 63];
    }
    return t;
}
constexpr auto kPairs = make_pairs();

}  // namespace

void encode_append(std::string& out, std::string_view in) {
    std::size_t start = out.size(), i = 0;
    out.resize(start + encoded_length(in.size()));
    char* dst = out.data() + start;
    const auto* src = reinterpret_cast<const unsigned char*>(in.data());
    for (; i + 3 <= in.size(); i += 3, dst += 4) {
        // "Man" gives 0x4D616E: the upper 12 bits, 0x4D6, look up "TW" and the lower, 0x16E, "Fu".
        const std::uint32_t v = (std::uint32_t{src[i]} << 16) | (std::uint32_t{src[i + 1]} << 8) | src[i + 2];
        std::memcpy(dst, &kPairs[(v >> 12) * 2], 2);
        std::memcpy(dst + 2, &kPairs[(v & 0xFFF) * 2], 2);
    }
    if (std::size_t rest = in.size() - i) {
        // Missing bytes count as zero bits: "M" becomes "TQ==".
        std::uint32_t v = std::uint32_t{src[i]} << 16;
        if (rest == 2) v |= std::uint32_t{src[i + 1]} << 8;
        dst[0] = kAlphabet[(v >> 18) & 63];
        dst[1] = kAlphabet[(v >> 12) & 63];
        dst[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        dst[3] = '=';
    }
}

std::string encode(std::string_view in) {
    std::string out;
    out.reserve(encoded_length(in.size()));
    memory::advise_huge_pages(out.data(), out.capacity());
    encode_append(out, in);
    return out;
}

// `error` may be null when the caller does not want the reason.
std::optional<std::string> decode(std::string_view in, std::string* error) {
    auto fail = [&](std::string text) -> std::optional<std::string> {
        if (error) *error = std::move(text);
        return std::nullopt;
    };
    // Symbols first, so that a stray character is reported where it stands.
    std::size_t data_len = in.size();
    while (data_len > 0 && in[data_len - 1] == '=') --data_len;
    for (std::size_t k = 0; k < data_len; ++k) {
        unsigned char c = static_cast<unsigned char>(in[k]);
        if (kTable[c] < 0) return fail(fmt::format("Invalid symbol {}, offset {}.", c, k));
    }
    std::size_t pad = in.size() - data_len;
    // One symbol left over carries 6 bits, too few for a byte, whatever the padding.
    if (data_len % 4 == 1) return fail("Invalid input length.");
    // Rejects "Zg=" for its total length and "Zm9v====" for more than two signs.
    if (pad > 0 && (in.size() % 4 != 0 || pad > 2 || (data_len + pad) % 4 != 0)) return fail("Invalid padding");
    if (pad == 0 && data_len % 4 != 0) return fail("Invalid padding");
    std::string out;
    out.reserve(data_len / 4 * 3 + 2);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t k = 0; k < data_len; ++k) {
        // Old bits shifted out at the top have already been emitted; fewer than 8 are ever still
        // waiting.
        acc = (acc << 6) | static_cast<std::uint32_t>(kTable[static_cast<unsigned char>(in[k])]);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    // "Zg==" leaves four zero bits and passes; "Zh==" leaves 0001 and is refused, as it would
    // decode to the same "f".
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
        std::size_t last = data_len - 1;
        return fail(fmt::format("Invalid last symbol {}, offset {}.", static_cast<unsigned char>(in[last]), last));
    }
    return out;
}

}  // namespace tamrik::base64
