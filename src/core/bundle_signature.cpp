#include "core/bundle_signature.hpp"

#include <algorithm>

#include <gmp.h>
#include <nettle/eddsa.h>

#include "core/bundle_format.hpp"
#include "core/bundle_key.hpp"
#include "support/text/base64.hpp"

namespace tamrik::bundle_signature {
namespace {

constexpr std::string_view kModified = "the app has been modified or was not built by Tamrik";

BundleError invalid(std::string detail) { return {BundleError::Kind::InvalidSignature, std::move(detail)}; }

// GMP numbers that clear themselves.
struct Number {
    mpz_t n;
    Number() { mpz_init(n); }
    ~Number() { mpz_clear(n); }
    Number(const Number&) = delete;
    Number& operator=(const Number&) = delete;
    operator mpz_ptr() { return n; }
};

// The point decoding of RFC 8032 section 5.1.3, for the key when it is read and for R of a signature:
// y below p, and x^2 = (y^2 - 1) / (d y^2 + 1) zero or a quadratic residue mod p, not zero when the sign
// bit is set. Only the answer matters here; the root itself is not needed. GMP rather than OpenSSL's
// numbers: Nettle uses GMP already, and OpenSSL would be loaded by every shell at start-up for these lines.
std::optional<std::string> point_fault(const std::array<std::uint8_t, 32>& encoded) {
    std::array<std::uint8_t, 32> y_bytes = encoded;
    const bool sign = (y_bytes[31] & 0x80) != 0;
    y_bytes[31] &= 0x7F;

    Number p, y, d, y2, u, v, x2, t;
    mpz_setbit(p, 255);
    mpz_sub_ui(p, p, 19);
    mpz_import(y, y_bytes.size(), -1, 1, 0, 0, y_bytes.data());  // little-endian bytes
    if (mpz_cmp(y, p) >= 0) return "the y coordinate is not below the field prime";

    // d = -121665 / 121666 mod p
    mpz_set_ui(t, 121666);
    mpz_invert(d, t, p);
    mpz_mul_ui(d, d, 121665);
    mpz_mod(d, d, p);
    mpz_sub(d, p, d);

    mpz_mul(y2, y, y);
    mpz_mod(y2, y2, p);
    mpz_sub_ui(u, y2, 1);
    mpz_mod(u, u, p);
    mpz_mul(v, d, y2);
    mpz_add_ui(v, v, 1);
    mpz_mod(v, v, p);
    mpz_invert(t, v, p);
    mpz_mul(x2, u, t);
    mpz_mod(x2, x2, p);

    if (mpz_sgn(x2.n) == 0) {
        if (sign) return "the x coordinate is zero but its sign bit is set";
        return std::nullopt;
    }
    if (mpz_legendre(x2, p) != 1) return "the encoding is not a point of the curve";
    return std::nullopt;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::string_view builtin_key_text() { return bundle_key::text(); }

std::string_view trimmed_key_text(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

std::variant<VerifyingKey, BundleError> decode_verifying_key(std::string_view text) {
    std::string error;
    auto raw = base64::decode(trimmed_key_text(text), &error);
    if (!raw) return invalid("bad public key: " + error);
    if (raw->size() != 32) return invalid("bad public key length");
    VerifyingKey key;
    std::copy(raw->begin(), raw->end(), key.bytes.begin());
    if (auto fault = point_fault(key.bytes)) return invalid("bad public key: " + *fault);
    return key;
}

std::optional<BundleError> verify_bundle_signature(std::string_view payload, std::string_view signature,
                                                   const VerifyingKey& key) {
    if (signature.size() != bundle_format::kSignatureSize) return invalid(std::string(kModified));
    const auto message = bundle_format::signed_message(payload);
    // The check wanted: S below L (which also rules out bit 7 of its last byte), k from R, the key bytes
    // as given and the message, and [S]B - [k]A equal to R, with no cofactor and no small-order test.
    // Nettle decodes R as a point and compares points; R's encoding must then be the canonical one of
    // that point, so that the outcome is the byte-for-byte comparison of the encodings. Nettle rather
    // than OpenSSL's EVP layer: the check runs once at start-up, and OpenSSL with EVP's provider set-up would
    // stay in the idle shell's memory for good.
    std::array<std::uint8_t, 32> r{};
    std::copy_n(signature.begin(), r.size(), r.begin());
    const bool valid = !point_fault(r) &&
                       ed25519_sha512_verify(key.bytes.data(), message.size(), message.data(),
                                             reinterpret_cast<const std::uint8_t*>(signature.data())) == 1;
    if (!valid) return invalid(std::string(kModified));
    return std::nullopt;
}

}  // namespace tamrik::bundle_signature
