#include "core/bundle_signature.hpp"

#include <algorithm>

#include <nettle/eddsa.h>
#include <openssl/bn.h>

#include "core/bundle_format.hpp"
#include "support/base64.hpp"

#ifndef TAMRIK_BUNDLE_PUBLIC_KEY
#error "TAMRIK_BUNDLE_PUBLIC_KEY (the bundle verifying key, 44 Base64 characters) must be defined by the build"
#endif

namespace tamrik::bundle_signature {
namespace {

constexpr std::string_view kKeyText = TAMRIK_BUNDLE_PUBLIC_KEY "\n";
static_assert(kKeyText.size() == 45, "the bundle verifying key is 44 Base64 characters");

constexpr std::string_view kModified = "the app has been modified or was not built by Tamrik";

BundleError invalid(std::string detail) { return {BundleError::Kind::InvalidSignature, std::move(detail)}; }

struct BnFree {
    void operator()(BIGNUM* n) const { BN_free(n); }
};
struct BnCtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn bn() { return Bn(BN_new()); }

// OpenSSL's Ed25519 key import takes any 32 bytes without looking at them, so the point decoding of
// RFC 8032 section 5.1.3 is ours: y below p, and x^2 = (y^2 - 1) / (d y^2 + 1) a square whose root is not
// zero when the sign bit is set. Only the answer matters here; the root itself is not kept.
std::optional<std::string> point_fault(const std::array<std::uint8_t, 32>& encoded) {
    std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
    std::array<std::uint8_t, 32> y_bytes = encoded;
    const bool sign = (y_bytes[31] & 0x80) != 0;
    y_bytes[31] &= 0x7F;

    Bn p = bn(), y = bn(), d = bn(), one = bn(), y2 = bn(), u = bn(), v = bn(), x2 = bn(), t = bn();
    BN_set_bit(p.get(), 255);
    BN_sub_word(p.get(), 19);
    BN_lebin2bn(y_bytes.data(), static_cast<int>(y_bytes.size()), y.get());
    if (BN_cmp(y.get(), p.get()) >= 0) return "the y coordinate is not below the field prime";

    // d = -121665 / 121666 mod p
    BN_set_word(t.get(), 121666);
    BN_mod_inverse(d.get(), t.get(), p.get(), ctx.get());
    BN_set_word(t.get(), 121665);
    BN_mod_mul(d.get(), d.get(), t.get(), p.get(), ctx.get());
    BN_sub(d.get(), p.get(), d.get());

    BN_one(one.get());
    BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get());
    BN_mod_sub(u.get(), y2.get(), one.get(), p.get(), ctx.get());
    BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get());
    BN_mod_add(v.get(), v.get(), one.get(), p.get(), ctx.get());
    BN_mod_inverse(t.get(), v.get(), p.get(), ctx.get());
    BN_mod_mul(x2.get(), u.get(), t.get(), p.get(), ctx.get());

    if (BN_is_zero(x2.get())) {
        if (sign) return "the x coordinate is zero but its sign bit is set";
        return std::nullopt;
    }
    Bn x(BN_mod_sqrt(nullptr, x2.get(), p.get(), ctx.get()));
    if (!x) return "the encoding is not a point of the curve";
    BN_mod_sqr(t.get(), x.get(), p.get(), ctx.get());
    if (BN_cmp(t.get(), x2.get()) != 0) return "the encoding is not a point of the curve";
    return std::nullopt;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

std::string_view builtin_key_text() { return kKeyText; }

std::variant<VerifyingKey, BundleError> decode_verifying_key(std::string_view text) {
    std::string error;
    auto raw = base64::decode(trimmed(text), &error);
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
    // than OpenSSL's EVP layer: the check runs once at start-up, and EVP's provider set-up would stay in
    // the idle shell's memory for good.
    std::array<std::uint8_t, 32> r{};
    std::copy_n(signature.begin(), r.size(), r.begin());
    const bool valid = !point_fault(r) &&
                       ed25519_sha512_verify(key.bytes.data(), message.size(), message.data(),
                                             reinterpret_cast<const std::uint8_t*>(signature.data())) == 1;
    if (!valid) return invalid(std::string(kModified));
    return std::nullopt;
}

}  // namespace tamrik::bundle_signature
