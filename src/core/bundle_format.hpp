// The app bundle's byte layout, shared by the shell's loader and the bundle producer: where the trailer
// lies, its magic values, and the message that a bundle signature signs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tamrik::bundle_format {

// The trailer closes the bundle: signature (64), payload length (8, little-endian), magic (8).
inline constexpr std::size_t kTrailerSize = 80;
inline constexpr std::size_t kSignatureSize = 64;
inline constexpr std::size_t kLengthOffset = 64;
inline constexpr std::size_t kMagicOffset = 72;
inline constexpr std::string_view kSignedMagic{"TAMRIKS1", 8};
inline constexpr std::string_view kUnsignedMagic{"TAMRIK\0\0", 8};

// The unsigned number of `width` (at most 8) little-endian bytes at `offset`, which the caller has checked
// lie in `bytes`: the trailer's length and the executable headers' fields are all little-endian.
inline std::uint64_t little_endian(std::string_view bytes, std::size_t offset, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = width; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
    return value;
}

// The loader looks at no more than this many bytes at the start of the file (Windows headers).
inline constexpr std::size_t kHeaderWindow = 4096;

// The ELF section of the shell's file that holds the verifying key it trusts, its text and a zero byte
// (bundle_key.hpp): the producer checks bundles against it.
inline constexpr std::string_view kKeySection = ".tamrik_bundle_key";
inline constexpr std::size_t kKeySectionSize = 46;

// Sets bundle signatures apart from anything else the same key might sign: 17 ASCII letters and a zero.
inline constexpr std::string_view kDomainSeparation{"TAMRIK_BUNDLE_SIG\0", 18};
static_assert(kDomainSeparation.size() == 18);

inline constexpr std::size_t kDigestSize = 64;
inline constexpr std::size_t kSignedMessageSize = kDomainSeparation.size() + kDigestSize;
using SignedMessage = std::array<std::uint8_t, kSignedMessageSize>;

// The 82 bytes an Ed25519 bundle signature covers: the domain constant and the payload's SHA-512.
SignedMessage signed_message(std::string_view payload);
// The same from the digest (kDigestSize bytes), for a payload hashed piece by piece.
SignedMessage signed_message_of_digest(const std::uint8_t* digest);

}  // namespace tamrik::bundle_format
