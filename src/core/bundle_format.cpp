#include "core/bundle_format.hpp"

#include <algorithm>

#include <openssl/sha.h>

namespace tamrik::bundle_format {

SignedMessage signed_message(std::string_view payload) {
    std::array<std::uint8_t, kDigestSize> digest{};
    SHA512(reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), digest.data());
    return signed_message_of_digest(digest.data());
}

SignedMessage signed_message_of_digest(const std::uint8_t* digest) {
    SignedMessage message{};
    std::copy(kDomainSeparation.begin(), kDomainSeparation.end(), message.begin());
    std::copy(digest, digest + kDigestSize, message.begin() + kDomainSeparation.size());
    return message;
}

}  // namespace tamrik::bundle_format
