/*
 * Hashes byte strings with SipHash-1-3 under a key that is drawn once and shared by all later
 * calls in the process. The key seeds four state words, the text is absorbed eight bytes at a
 * time, and a last word adds the tail and the length before the final rounds. Hash values differ
 * between runs, so they must not be stored or compared across processes.
 */
#include "support/text/keyed_hash.hpp"

#include <sys/random.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <random>

namespace tamrik::text {
namespace {

struct Key {
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;
};

// Drawn once, at the first hash: the kernel's random source, or std::random_device where getrandom is
// missing (a kernel before 3.17).
Key draw_key() {
    std::array<unsigned char, 16> bytes{};
    std::size_t got = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on from got. Any other error refills all sixteen bytes from the fallback.
    while (got < bytes.size()) {
        const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            std::random_device device;
            for (unsigned char& b : bytes) b = static_cast<unsigned char>(device());
            break;
        }
    }
    Key key;
    std::memcpy(&key.k0, bytes.data(), 8);
    std::memcpy(&key.k1, bytes.data() + 8, 8);
    return key;
}

const Key& process_key() {
    // The key must stay fixed for the life of the process, or tables already filled would no
    // longer find their entries.
    static const Key key = draw_key();
    return key;
}

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }

    void absorb(std::uint64_t word) {
        v3 ^= word;
        round();  // one compression round: SipHash-1-3
        v0 ^= word;
    }
};

std::uint64_t little_endian_word(const char* bytes) {
    std::uint64_t word = 0;
    // Going from the last byte down leaves bytes[0] lowest, whatever the machine's byte order.
    for (int i = 7; i >= 0; --i) word = (word << 8) | static_cast<unsigned char>(bytes[i]);
    return word;
}

}  // namespace

std::uint64_t keyed_hash(std::string_view bytes) {
    const Key& key = process_key();
    SipState s{key.k0 ^ 0x736f6d6570736575ULL, key.k1 ^ 0x646f72616e646f6dULL, key.k0 ^ 0x6c7967656e657261ULL,
               key.k1 ^ 0x7465646279746573ULL};
    const std::size_t whole = bytes.size() / 8 * 8;
    for (std::size_t at = 0; at < whole; at += 8) s.absorb(little_endian_word(bytes.data() + at));
    // The length modulo 256 takes the top byte and leaves room for a tail of up to seven: "abc"
    // gives 0x0300000000636261. Without it, "a" and "a" followed by a zero byte would hash alike.
    std::uint64_t last = static_cast<std::uint64_t>(bytes.size()) << 56;
    for (std::size_t i = whole; i < bytes.size(); ++i)
        last |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * (i - whole));
    s.absorb(last);
    s.v2 ^= 0xff;
    for (int i = 0; i < 3; ++i) s.round();  // three finalisation rounds
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace tamrik::text
