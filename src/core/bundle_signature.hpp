// The bundle signature check: Ed25519 (RFC 8032, PureEdDSA) over the domain constant and the payload's
// SHA-512, with canonical S and the cofactorless comparison of R's encoding; no small-order rejection.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "core/bundle_error.hpp"

namespace tamrik::bundle_signature {

// The verifying key built into this shell: 44 Base64 characters and a line feed.
std::string_view builtin_key_text();
// A key text without the white space around it (a key file's line feed): what is decoded and compared.
std::string_view trimmed_key_text(std::string_view text);

// The key bytes exactly as decoded from the text, once their point has been checked to lie on the curve.
struct VerifyingKey {
    std::array<std::uint8_t, 32> bytes{};
};

// Decodes a key text (the built-in one by default); failures are InvalidSignature with "bad public key...".
std::variant<VerifyingKey, BundleError> decode_verifying_key(std::string_view text = builtin_key_text());

// Reads nothing but its arguments. Failure: InvalidSignature, "the app has been modified or was not
// built by Tamrik", whichever test failed.
std::optional<BundleError> verify_bundle_signature(std::string_view payload, std::string_view signature,
                                                   const VerifyingKey& key);

}  // namespace tamrik::bundle_signature
