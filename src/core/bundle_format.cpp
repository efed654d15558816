/*
 * Builds the bytes that a bundle signature covers, with both entry points sharing the step that
 * puts the domain constant in front of the payload's SHA-512.
 */
#include "core/bundle_format.hpp"

#include <algorithm>

#include <nettle/sha2.h>

namespace tamrik::bundle_format {

SignedMessage signed_message(std::string_view payload) {
    std::array<std::uint8_t, kDigestSize> digest{};
    sha512_ctx ctx;
    sha512_init(&ctx);
    sha512_update(&ctx, payload.size(), reinterpret_cast<const std::uint8_t*>(payload.data()));
    sha512_digest(&ctx, SHA512_DIGEST_SIZE, digest.data());
    return signed_message_of_digest(digest.data());
}

SignedMessage signed_message_of_digest(const std::uint8_t* digest) {
    SignedMessage message{};
    std::copy(kDomainSeparation.begin(), kDomainSeparation.end(), message.begin());
    // The digest lands at offset 18; the pointer must give 64 readable bytes.
    std::copy(digest, digest + kDigestSize, message.begin() + kDomainSeparation.size());
    return message;
}

}  // namespace tamrik::bundle_format
