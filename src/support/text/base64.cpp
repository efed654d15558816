/*
 * Turns bytes into padded Base64 text and back. Encoding lets a vector loop take as much of the
 * input as it can where the processor has AVX2, then hands the remainder to the scalar encoder,
 * the only one that writes padding; both fill memory that the caller has sized. Decoding is
 * scalar: it checks symbols, length and padding before it builds output, then gathers the bits and
 * refuses leftover ones that are not zero. Both scalar look-up tables are derived from the one
 * alphabet at compile time.
 */
#include "support/text/base64.hpp"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <fmt/format.h>

#include "support/memory/append_written.hpp"
#include "support/memory/huge_pages.hpp"

namespace tamrik::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of the alphabet, indexed by unsigned byte: 'A' gives 0 and '/' gives 63. Other bytes
// give -1, '=' among them, so padding has to be cut off before symbols are looked up.
constexpr std::array<std::int8_t, 256> make_table() {
    std::array<std::int8_t, 256> t{};
    for (auto& v : t) v = -1;
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return t;
}
constexpr auto kTable = make_table();

// The two symbols of every 12-bit value, so that encoding takes one look-up per two symbols.
constexpr std::array<char, 8192> make_pairs() {
    std::array<char, 8192> t{};
    for (int v = 0; v < 4096; ++v) {
        t[2 * v] = kAlphabet[v >> 6];
        t[2 * v + 1] = kAlphabet[v & 63];
    }
    return t;
}
constexpr auto kPairs = make_pairs();

// Twelve bytes become sixteen symbols per 128-bit lane (two lanes a step), after the method of Muła and
// Lemire: a byte shuffle puts each group of three bytes into a 32-bit word as b1 b0 b2 b1, two multiplies
// move the four 6-bit fields into the four bytes, and a 16-entry look-up gives the offset that turns
// each field into its symbol.
#if defined(__x86_64__)
__attribute__((target("avx2"))) std::size_t encode_avx2(const unsigned char* src, std::size_t size, char* dst) {
    // Counts the bytes consumed. It grows by 24, a multiple of 3, so the scalar encoder can take
    // over at a group boundary.
    std::size_t done = 0;
    const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,  //
                                            1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
    // Each entry is a symbol's code minus its field value. Field 27 uses row 0: 27 + 'a' - 26 is
    // 'b'. The shuffle looks up within each 128-bit lane, hence the table stands twice.
    const __m256i offsets = _mm256_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                             '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0,
                                             'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                             '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    // Each step reads 16 bytes at +0 and at +12, so it needs 28 bytes in hand though it takes 24.
    for (; done + 28 <= size; done += 24, dst += 32) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + done));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + done + 12));
        const __m256i in = _mm256_shuffle_epi8(_mm256_set_m128i(high, low), spread);
        // The high half of a 16-bit product is a right shift chosen per word: times 0x0040 shifts
        // by 10, times 0x0400 by 6. That puts the first and third fields into bytes 0 and 2; the
        // low-half multiply below shifts left by 4 and 8 for bytes 1 and 3.
        const __m256i hi_fields = _mm256_mulhi_epu16(_mm256_and_si256(in, _mm256_set1_epi32(0x0fc0fc00)),
                                                     _mm256_set1_epi32(0x04000040));
        const __m256i lo_fields = _mm256_mullo_epi16(_mm256_and_si256(in, _mm256_set1_epi32(0x003f03f0)),
                                                     _mm256_set1_epi32(0x01000010));
        const __m256i fields = _mm256_or_si256(hi_fields, lo_fields);
        // 0..25 -> 13, 26..51 -> 0, 52..61 -> 1..10, 62 -> 11, 63 -> 12: the row of the offset table.
        __m256i row = _mm256_subs_epu8(fields, _mm256_set1_epi8(51));
        row = _mm256_or_si256(row, _mm256_and_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(26), fields),
                                                    _mm256_set1_epi8(13)));
        const __m256i symbols = _mm256_add_epi8(fields, _mm256_shuffle_epi8(offsets, row));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), symbols);
    }
    return done;
}

bool has_avx2() {
    static const bool present = __builtin_cpu_supports("avx2");
    return present;
}
#endif

}  // namespace

void encode_plain(const unsigned char* src, std::size_t size, char* dst) {
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3, dst += 4) {
        const std::uint32_t v = (std::uint32_t{src[i]} << 16) | (std::uint32_t{src[i + 1]} << 8) | src[i + 2];
        // "Man" is 0x4D616E: the upper twelve bits, 0x4D6, give "TW" and the lower, 0x16E, give
        // "Fu".
        std::memcpy(dst, &kPairs[(v >> 12) * 2], 2);
        std::memcpy(dst + 2, &kPairs[(v & 0xFFF) * 2], 2);
    }
    // One or two bytes are left, and the missing ones count as zero bits: a lone 'M' becomes
    // "TQ==".
    if (std::size_t rest = size - i) {
        std::uint32_t v = std::uint32_t{src[i]} << 16;
        if (rest == 2) v |= std::uint32_t{src[i + 1]} << 8;
        dst[0] = kAlphabet[(v >> 18) & 63];
        dst[1] = kAlphabet[(v >> 12) & 63];
        dst[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        dst[3] = '=';
    }
}

void encode_to(std::string_view in, char* dst) {
    const auto* src = reinterpret_cast<const unsigned char*>(in.data());
    std::size_t done = 0;
#if defined(__x86_64__)
    if (has_avx2()) done = encode_avx2(src, in.size(), dst);
#endif
    // For 100 bytes the vector loop stops at 96, so the last 4 bytes go to dst + 128 and fill the
    // final 8 symbols. Without AVX2, done is 0 and the scalar encoder does it all.
    encode_plain(src + done, in.size() - done, dst + done / 3 * 4);
}

void encode_append(std::string& out, std::string_view in) {
    memory::append_written(out, encoded_length(in.size()), [in](char* dst) { encode_to(in, dst); });
}

std::string encode(std::string_view in) {
    std::string out;
    memory::reserve_large(out, encoded_length(in.size()));
    encode_append(out, in);
    return out;
}

std::optional<std::string> decode(std::string_view in, std::string* error) {
    auto fail = [&](std::string text) -> std::optional<std::string> {
        if (error) *error = std::move(text);
        return std::nullopt;
    };
    // Symbols first, so that a stray character is reported where it stands.
    std::size_t data_len = in.size();
    while (data_len > 0 && in[data_len - 1] == '=') --data_len;
    // Only the trailing run of '=' was cut off, so one in the middle is still data: "QQ==QQ" fails
    // with symbol 61 at offset 2.
    for (std::size_t k = 0; k < data_len; ++k) {
        unsigned char c = static_cast<unsigned char>(in[k]);
        if (kTable[c] < 0) return fail(fmt::format("Invalid symbol {}, offset {}.", c, k));
    }
    std::size_t pad = in.size() - data_len;
    // A single symbol left over carries 6 bits, less than a byte, so no padding could complete it.
    if (data_len % 4 == 1) return fail("Invalid input length.");
    if (pad > 0 && (in.size() % 4 != 0 || pad > 2 || (data_len + pad) % 4 != 0)) return fail("Invalid padding");
    if (pad == 0 && data_len % 4 != 0) return fail("Invalid padding");
    std::string out;
    out.reserve(data_len / 4 * 3 + 2);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t k = 0; k < data_len; ++k) {
        // Old bits fall off the top of the unsigned accumulator without harm, since fewer than 8
        // are pending before each symbol.
        acc = (acc << 6) | static_cast<std::uint32_t>(kTable[static_cast<unsigned char>(in[k])]);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    // The 4 or 2 bits left over must be zero, so that a byte string has one accepted spelling:
    // "QQ==" is 'A', while "QR==" leaves 0001 and is refused.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
        std::size_t last = data_len - 1;
        return fail(fmt::format("Invalid last symbol {}, offset {}.", static_cast<unsigned char>(in[last]), last));
    }
    return out;
}

}  // namespace tamrik::base64
