#include "core/bundle_writer.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <zlib.h>

#include "support/base64.hpp"

namespace tamrik::bundle_writer {
namespace {

constexpr std::size_t kBlock = 512;
constexpr std::size_t kNameField = 100;

void put_octal(std::string& block, std::size_t offset, std::size_t width, std::uint64_t value) {
    const std::string digits = fmt::format("{:0{}o}", value, width - 1);
    std::memcpy(block.data() + offset, digits.data(), std::min(digits.size(), width - 1));
}

std::string openssl_error() {
    const unsigned long code = ERR_get_error();
    if (code == 0) return "unknown OpenSSL error";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};

}  // namespace

void EvpPkeyFree::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

std::string tar_header(std::string_view name, char type, std::uint64_t size, std::string_view prefix) {
    std::string block(kBlock, '\0');
    std::memcpy(block.data(), name.data(), std::min(name.size(), kNameField));
    put_octal(block, 100, 8, type == '5' ? 0755 : 0644);
    put_octal(block, 108, 8, 0);
    put_octal(block, 116, 8, 0);
    put_octal(block, 124, 12, size);
    put_octal(block, 136, 12, 0);
    block[156] = type;
    std::memcpy(block.data() + 257, "ustar\0" "00", 8);
    if (!prefix.empty()) std::memcpy(block.data() + 345, prefix.data(), std::min<std::size_t>(prefix.size(), 155));
    std::memset(block.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : block) sum += c;
    put_octal(block, 148, 7, sum);
    return block;
}

std::string pax_record(std::string_view key, std::string_view value) {
    // The length counts its own digits, so find the fixed point.
    const std::size_t body = key.size() + value.size() + 3;  // space, "=", line feed
    std::size_t length = body + 1;
    while (std::to_string(length).size() + body != length) length = std::to_string(length).size() + body;
    return fmt::format("{} {}={}\n", length, key, value);
}

void append_entry(std::string& archive, const TarEntry& entry) {
    if (entry.name.size() > kNameField) {
        const std::string record = pax_record("path", entry.name);
        append_entry(archive, TarEntry{"PaxHeader", 'x', record});
    }
    archive += tar_header(entry.name, entry.type, entry.data.size());
    archive += entry.data;
    archive.append((kBlock - entry.data.size() % kBlock) % kBlock, '\0');
}

std::string tar_archive(const std::vector<TarEntry>& entries) {
    std::string archive;
    for (const auto& entry : entries) append_entry(archive, entry);
    archive.append(2 * kBlock, '\0');
    return archive;
}

std::string gzip(std::string_view data) {
    struct Deflater {
        z_stream z{};
        ~Deflater() { deflateEnd(&z); }
    } deflater;
    z_stream& z = deflater.z;
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    return out;
}

std::optional<SigningKey> SigningKey::generate(std::string* error) {
    SigningKey key;
    key.key_.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EvpPkeyFree{});
    if (!key.key_) {
        *error = "could not generate an Ed25519 key: " + openssl_error();
        return std::nullopt;
    }
    return key;
}

std::optional<SigningKey> SigningKey::load_pem(const std::filesystem::path& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = fmt::format("cannot read the key file {}", path.string());
        return std::nullopt;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    SigningKey key;
    key.key_.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), EvpPkeyFree{});
    if (!key.key_ || EVP_PKEY_get_base_id(key.key_.get()) != EVP_PKEY_ED25519) {
        *error = fmt::format("{} is not an Ed25519 private key in PEM form", path.string());
        return std::nullopt;
    }
    return key;
}

std::string SigningKey::private_pem() const {
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string SigningKey::public_key_text() const {
    std::string raw(32, '\0');
    std::size_t size = raw.size();
    EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(raw.data()), &size);
    return base64::encode(raw);
}

std::string SigningKey::sign(std::string_view message) const {
    std::string signature(bundle_format::kSignatureSize, '\0');
    std::size_t size = signature.size();
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    return signature;
}

std::string sign_payload(const SigningKey& key, std::string_view payload) {
    const auto message = bundle_format::signed_message(payload);
    return key.sign(std::string_view(reinterpret_cast<const char*>(message.data()), message.size()));
}

std::string trailer(std::string_view signature, std::uint64_t payload_length, std::string_view magic) {
    std::string out(bundle_format::kTrailerSize, '\0');
    std::memcpy(out.data(), signature.data(), std::min(signature.size(), bundle_format::kSignatureSize));
    for (std::size_t i = 0; i < 8; ++i) out[bundle_format::kLengthOffset + i] = static_cast<char>(payload_length >> (8 * i));
    std::memcpy(out.data() + bundle_format::kMagicOffset, magic.data(), std::min<std::size_t>(magic.size(), 8));
    return out;
}

std::string signed_overlay(const SigningKey& key, std::string_view payload) {
    return std::string(payload) + trailer(sign_payload(key, payload), payload.size());
}

}  // namespace tamrik::bundle_writer
