#include "core/bundle_format.hpp"

#include <algorithm>

#include <openssl/sha.h>

namespace tamrik::bundle_format {

SignedMessage signed_message(std::string_view payload) {
    SignedMessage message{};
    std::copy(kDomainSeparation.begin(), kDomainSeparation.end(), message.begin());
    SHA512(reinterpret_cast<const unsigned char*>(payload.data()), payload.size(),
           message.data() + kDomainSeparation.size());
    return message;
}

}  // namespace tamrik::bundle_format
