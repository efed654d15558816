// The bundle signature check: the key text, and that OpenSSL's Ed25519 verification gives exactly the
// variant wanted (canonical S, cofactorless comparison of R's encoding, no small-order rejection).
#include <openssl/bn.h>
#include <openssl/sha.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/bundle_signature.hpp"
#include "support/bundle_fixture.hpp"
#include "support/text/base64.hpp"

namespace tamrik {
namespace {

using bundle_signature::decode_verifying_key;
using bundle_signature::verify_bundle_signature;
using bundle_signature::VerifyingKey;

const std::string kModified = "the app has been modified or was not built by Tamrik";

VerifyingKey key_of(const std::string& text) {
    auto decoded = decode_verifying_key(text);
    if (auto* error = std::get_if<BundleError>(&decoded)) throw std::runtime_error(error->message());
    return std::get<VerifyingKey>(decoded);
}

std::string key_fault(const std::string& text) {
    auto decoded = decode_verifying_key(text);
    if (auto* error = std::get_if<BundleError>(&decoded)) return error->message();
    return "ok";
}

bool verifies(std::string_view payload, std::string_view signature, const VerifyingKey& key) {
    auto error = verify_bundle_signature(payload, signature, key);
    if (error) {
        EXPECT_EQ(error->message(), "Invalid app signature: " + kModified);
    }
    return !error;
}

std::string hex_bytes(std::initializer_list<std::pair<std::size_t, unsigned char>> set, unsigned char fill = 0) {
    std::string out(32, static_cast<char>(fill));
    for (auto [at, value] : set) out[at] = static_cast<char>(value);
    return out;
}

struct BnFree {
    void operator()(BIGNUM* n) const { BN_free(n); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn group_order() {
    BIGNUM* l = nullptr;
    BN_hex2bn(&l, "1000000000000000000000000000000014def9dea2f79cd65812631a5cf5d3ed");
    return Bn(l);
}

// 32-byte little-endian integers plus or minus a number.
std::string plus_order(std::string_view s32) {
    Bn s(BN_lebin2bn(reinterpret_cast<const unsigned char*>(s32.data()), 32, nullptr));
    BN_add(s.get(), s.get(), group_order().get());
    std::string out(32, '\0');
    BN_bn2lebinpad(s.get(), reinterpret_cast<unsigned char*>(out.data()), 32);
    return out;
}

// k = SHA-512(R || A || M) mod L, as the verification equation uses it.
bool k_is_even(std::string_view r, const VerifyingKey& key, std::string_view payload) {
    const auto message = bundle_format::signed_message(payload);
    std::string input(r);
    input.append(reinterpret_cast<const char*>(key.bytes.data()), 32);
    input.append(reinterpret_cast<const char*>(message.data()), message.size());
    unsigned char digest[64];
    SHA512(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
    Bn k(BN_lebin2bn(digest, 64, nullptr));
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), &BN_CTX_free);
    BN_nnmod(k.get(), k.get(), group_order().get(), ctx.get());
    return !BN_is_odd(k.get());
}

std::string b64(std::string_view bytes) { return base64::encode(bytes); }

const std::string kIdentity = hex_bytes({{0, 0x01}});                            // (0, 1), order 1
const std::string kOrderTwo = hex_bytes({{0, 0xEC}, {31, 0x7F}}, 0xFF);          // (0, -1), y = p - 1
const std::string kZero(32, '\0');

TEST(BundleSignature, KeyText) {
    EXPECT_EQ(bundle_signature::builtin_key_text().size(), 45u);
    EXPECT_EQ(bundle_signature::builtin_key_text().back(), '\n');
    EXPECT_EQ(key_fault(std::string(bundle_signature::builtin_key_text())), "ok");

    const std::string good = testing::dev_key().public_key_text();
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        {"  \t" + good + "\n\n", "ok"},
        {good.substr(0, 43), "Invalid app signature: bad public key: Invalid padding"},
        {good.substr(0, 10) + " " + good.substr(11), "Invalid app signature: bad public key: Invalid symbol 32, offset 10."},
        {b64(std::string(31, 'a')), "Invalid app signature: bad public key length"},
        {b64(std::string(33, 'a')), "Invalid app signature: bad public key length"},
        {"", "Invalid app signature: bad public key length"},
        // y = 2 and y = 7 give an x^2 that is not a square: no point of the curve.
        {b64(hex_bytes({{0, 2}})), "Invalid app signature: bad public key: the encoding is not a point of the curve"},
        {b64(hex_bytes({{0, 7}})), "Invalid app signature: bad public key: the encoding is not a point of the curve"},
        // y = p + 1: the identity written with a y that is not reduced.
        {b64(hex_bytes({{0, 0xEE}, {31, 0x7F}}, 0xFF)),
         "Invalid app signature: bad public key: the y coordinate is not below the field prime"},
        // The identity with the sign bit of its zero x set.
        {b64(hex_bytes({{0, 0x01}, {31, 0x80}})),
         "Invalid app signature: bad public key: the x coordinate is zero but its sign bit is set"},
        {b64(kIdentity), "ok"},
        {b64(kOrderTwo), "ok"},
        {b64(hex_bytes({{0, 3}})), "ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(key_fault(c.text), c.expected) << c.text;
}

TEST(BundleSignature, SignedMessageIsDomainAndDigest) {
    const auto key = key_of(testing::dev_public_text());
    const std::string payload = "payload bytes";
    const std::string good = bundle_writer::sign_payload(testing::dev_key(), payload);
    EXPECT_TRUE(verifies(payload, good, key));

    unsigned char digest[64];
    SHA512(reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), digest);
    const std::string digest_text(reinterpret_cast<const char*>(digest), 64);
    const std::string other_prefix = std::string("TAMRIK_BUNDLE_SIH", 17) + '\0';
    const std::string without_zero = std::string("TAMRIK_BUNDLE_SIG") + ' ';
    for (const std::string& signed_instead : {payload, digest_text, other_prefix + digest_text, without_zero + digest_text})
        EXPECT_FALSE(verifies(payload, testing::dev_key().sign(signed_instead), key));

    // One byte is hashed like any other payload.
    EXPECT_TRUE(verifies("x", bundle_writer::sign_payload(testing::dev_key(), "x"), key));
    EXPECT_FALSE(verifies("y", bundle_writer::sign_payload(testing::dev_key(), "x"), key));
}

TEST(BundleSignature, AnyFlippedBitFails) {
    const auto key = key_of(testing::dev_public_text());
    const std::string payload = testing::payload_of(testing::minimal_app());
    const std::string good = bundle_writer::sign_payload(testing::dev_key(), payload);
    for (std::size_t bit : {0u, 7u, 100u, 255u, 256u, 300u, 511u}) {
        std::string signature = good;
        signature[bit / 8] ^= static_cast<char>(1 << (bit % 8));
        EXPECT_FALSE(verifies(payload, signature, key)) << "signature bit " << bit;
    }
    for (std::size_t at : {std::size_t{0}, payload.size() / 2, payload.size() - 1}) {
        std::string altered = payload;
        altered[at] ^= 0x20;
        EXPECT_FALSE(verifies(altered, good, key)) << "payload byte " << at;
    }
}

TEST(BundleSignature, SMustBeCanonical) {
    const auto key = key_of(testing::dev_public_text());
    const std::string payload = "canonical";
    const std::string good = bundle_writer::sign_payload(testing::dev_key(), payload);
    const std::string r = good.substr(0, 32), s = good.substr(32);

    // S + L is the same scalar modulo L, so the equation still holds; only the range check refuses it.
    const std::string s_plus_l = plus_order(s);
    EXPECT_EQ(static_cast<unsigned char>(s_plus_l[31]) & 0x80, 0);
    EXPECT_FALSE(verifies(payload, r + s_plus_l, key));

    std::string top_bit = s;
    top_bit[31] = static_cast<char>(top_bit[31] | 0x80);
    EXPECT_FALSE(verifies(payload, r + top_bit, key));

    // With the identity as key, [S]B must be the identity: S = 0 passes, S = L (also zero mod L) fails.
    const auto identity = key_of(b64(kIdentity));
    EXPECT_TRUE(verifies(payload, kIdentity + kZero, identity));
    EXPECT_FALSE(verifies(payload, kIdentity + plus_order(kZero), identity));
}

TEST(BundleSignature, RIsComparedByItsEncoding) {
    // Key and R the identity, S = 0: R' = [0]B - [k]O = O, encoded canonically as 01 00 .. 00.
    const auto identity = key_of(b64(kIdentity));
    const std::string payload = "encodings";
    EXPECT_TRUE(verifies(payload, kIdentity + kZero, identity));
    // The same point written non-canonically never matches R's canonical encoding.
    const std::string y_not_reduced = hex_bytes({{0, 0xEE}, {31, 0x7F}}, 0xFF);  // y = p + 1
    const std::string negative_zero_x = hex_bytes({{0, 0x01}, {31, 0x80}});
    EXPECT_FALSE(verifies(payload, y_not_reduced + kZero, identity));
    EXPECT_FALSE(verifies(payload, negative_zero_x + kZero, identity));
}

TEST(BundleSignature, SmallOrderPointsAreNotRefusedAndNoCofactorApplies) {
    // Key A = T of order 2, S = 0: R' = -[k]T, which is the identity for even k and T for odd k. A check
    // that multiplied by the cofactor would accept both choices of R whatever k is; this one accepts
    // exactly the one the equation gives.
    const auto order_two = key_of(b64(kOrderTwo));
    int checked = 0;
    for (int i = 0; i < 8; ++i) {
        const std::string payload = "small order " + std::to_string(i);
        const bool identity_fits = k_is_even(kIdentity, order_two, payload);
        const bool t_fits = !k_is_even(kOrderTwo, order_two, payload);
        EXPECT_EQ(verifies(payload, kIdentity + kZero, order_two), identity_fits) << payload;
        EXPECT_EQ(verifies(payload, kOrderTwo + kZero, order_two), t_fits) << payload;
        checked += identity_fits + t_fits;
    }
    EXPECT_GT(checked, 0);
    EXPECT_LT(checked, 16);
}

}  // namespace
}  // namespace tamrik
