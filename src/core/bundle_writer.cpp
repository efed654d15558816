/*
 * Builds what is appended to a shell executable, and the keys and signatures for it. Entries
 * become ustar blocks, the archive is compressed into a gzip stream, and the stream's SHA-512
 * behind the domain constant is signed; signature, length and magic then form the trailer. A
 * payload held in memory goes through sign_payload, one read in pieces through PayloadDigest and
 * sign_message, and both sign the same bytes. Tar headers carry fixed modes and zero owner and
 * time fields, so equal entries give equal archives.
 */
#include "core/bundle_writer.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/mman.h>
#include <unistd.h>

#include <stdexcept>

#include "support/archive/gzip_codec.hpp"
#include "support/io/os_error.hpp"
#include "support/io/unique_fd.hpp"
#include "support/text/base64.hpp"
#include "support/threads/worker_pool.hpp"

namespace tamrik::bundle_writer {
namespace {

constexpr std::size_t kBlock = 512;
constexpr std::size_t kNameField = 100;
// The largest size that the header's 11 octal digits hold.
constexpr std::uint64_t kMaxOctalSize = 077777777777;

// Writes width - 1 zero-padded digits and leaves the field's last byte as it was: 0644 in a field
// of 8 becomes "0000644" and the block's zero. A value with more digits would lose its lowest
// ones, so callers must pass one that fits.
void put_octal(std::string& block, std::size_t offset, std::size_t width, std::uint64_t value) {
    const std::string digits = fmt::format("{:0{}o}", value, width - 1);
    std::memcpy(block.data() + offset, digits.data(), std::min(digits.size(), width - 1));
}

// Takes the oldest entry off OpenSSL's error queue, so a second call reports the next one.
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

// A shared_ptr runs its custom deleter on a null pointer too, which is what reset receives after a
// failed OpenSSL call; EVP_PKEY_free does nothing with null.
void EvpPkeyFree::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

std::string tar_header(std::string_view name, char type, std::uint64_t size, std::string_view prefix) {
    std::string block(kBlock, '\0');
    // A name of exactly 100 bytes fills the field with no terminating zero, and a longer one is
    // cut here.
    std::memcpy(block.data(), name.data(), std::min(name.size(), kNameField));
    put_octal(block, 100, 8, type == '5' ? 0755 : 0644);
    put_octal(block, 108, 8, 0);
    put_octal(block, 116, 8, 0);
    put_octal(block, 124, 12, size);
    put_octal(block, 136, 12, 0);
    block[156] = type;
    // The literal is split because "\000" would be read as one octal escape and lose the two
    // version digits.
    std::memcpy(block.data() + 257, "ustar\0" "00", 8);
    if (!prefix.empty()) std::memcpy(block.data() + 345, prefix.data(), std::min<std::size_t>(prefix.size(), 155));
    // The checksum counts its own field as eight spaces, so this must come after the other fields
    // are filled and before the sum. Six digits then replace the first six spaces, enough for the
    // largest possible sum, 512 * 255.
    std::memset(block.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : block) sum += c;
    put_octal(block, 148, 7, sum);
    return block;
}

std::string pax_record(std::string_view key, std::string_view value) {
    // The length counts its own digits, so find the fixed point.
    const std::size_t body = key.size() + value.size() + 3;  // space, "=", line feed
    // With key "path" and a 91-byte value, body is 98: the length goes from 99 to 100, then to
    // 101, where three digits plus 98 agree.
    std::size_t length = body + 1;
    while (std::to_string(length).size() + body != length) length = std::to_string(length).size() + body;
    return fmt::format("{} {}={}\n", length, key, value);
}

// The outer remainder makes a whole number of blocks need no padding: 700 bytes get 324 zeros, 512
// get none.
std::string tar_padding(std::uint64_t size) { return std::string((kBlock - size % kBlock) % kBlock, '\0'); }

// The PAX header is an entry of its own, with its records as padded data, and applies to the
// header that follows. That second header still holds the name cut to 100 bytes, and a size of 0
// when the real one does not fit, so a reader has to take both from the records.
std::string entry_header(std::string_view name, char type, std::uint64_t size) {
    std::string records;
    if (name.size() > kNameField) records += pax_record("path", name);
    const bool large = size > kMaxOctalSize;
    if (large) records += pax_record("size", std::to_string(size));
    std::string out;
    if (!records.empty()) out = tar_header("PaxHeader", 'x', records.size()) + records + tar_padding(records.size());
    return out + tar_header(name, type, large ? 0 : size);
}

// Adds whole blocks only, so an archive that starts at a multiple of 512 bytes stays aligned for
// the next header.
void append_entry(std::string& archive, const TarEntry& entry) {
    archive += entry_header(entry.name, entry.type, entry.data.size());
    archive += entry.data;
    archive += tar_padding(entry.data.size());
}

std::string tar_archive(const std::vector<TarEntry>& entries) {
    std::string archive;
    for (const auto& entry : entries) append_entry(archive, entry);
    archive.append(kEndOfArchiveSize, '\0');
    return archive;
}

// The producer's own encoder, through an in-memory file.
std::string gzip(std::string_view data) {
    UniqueFd file(::memfd_create("gzip", MFD_CLOEXEC));
    if (!file) throw std::runtime_error("gzip: " + last_os_error_text());
    WorkerPool inline_pool(0);
    GzipEncoder encoder(file.get(), kGzipLevel, inline_pool);
    Status failed = encoder.write(data);
    // The stream is finished only if the write succeeded, so the first failure is the one
    // reported.
    if (!failed) failed = encoder.finish();
    if (failed) throw std::runtime_error("gzip: " + failed->text);
    std::string out;
    char buffer[64 * 1024];
    // pread takes its own offset, so reading starts at byte 0 wherever the encoder left the file
    // position.
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(file.get(), buffer, sizeof buffer, at);
        if (n < 0) throw std::runtime_error("gzip: " + last_os_error_text());
        if (n == 0) return out;
        out.append(buffer, static_cast<std::size_t>(n));
        at += n;
    }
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
    // The BIO reads from text without copying it, so text is declared first and outlives it.
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    SigningKey key;
    key.key_.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), EvpPkeyFree{});
    // PEM can hold other key types as well, such as RSA, and these are refused here.
    if (!key.key_ || EVP_PKEY_get_base_id(key.key_.get()) != EVP_PKEY_ED25519) {
        *error = fmt::format("{} is not an Ed25519 private key in PEM form", path.string());
        return std::nullopt;
    }
    return key;
}

// No cipher is given, so the PEM text is unencrypted.
std::string SigningKey::private_pem() const {
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // The data belongs to the BIO; the string copies it before the BIO is freed on return.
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
    // Ed25519 hashes internally, so no digest is named and the whole message goes through a single
    // EVP_DigestSign call.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
        size != signature.size())
        return {};
    return signature;
}

std::string sign_payload(const SigningKey& key, std::string_view payload) {
    return sign_message(key, bundle_format::signed_message(payload));
}

std::string sign_message(const SigningKey& key, const bundle_format::SignedMessage& message) {
    return key.sign(std::string_view(reinterpret_cast<const char*>(message.data()), message.size()));
}

PayloadDigest::PayloadDigest() : context_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
    good_ = context_ && EVP_DigestInit_ex(context_.get(), EVP_sha512(), nullptr) == 1;
}

bool PayloadDigest::update(std::string_view piece) {
    // Once good_ is false it stays false and OpenSSL is not called again, so checking the result
    // of message() alone is enough.
    good_ = good_ && EVP_DigestUpdate(context_.get(), piece.data(), piece.size()) == 1;
    return good_;
}

// Finalising ends the hash, so call this once, after the last piece.
std::optional<bundle_format::SignedMessage> PayloadDigest::message() {
    std::array<std::uint8_t, bundle_format::kDigestSize> digest{};
    unsigned int size = 0;
    good_ = good_ && EVP_DigestFinal_ex(context_.get(), digest.data(), &size) == 1 && size == digest.size();
    if (!good_) return std::nullopt;
    return bundle_format::signed_message_of_digest(digest.data());
}

std::string trailer(std::string_view signature, std::uint64_t payload_length, std::string_view magic) {
    std::string out(bundle_format::kTrailerSize, '\0');
    std::memcpy(out.data(), signature.data(), std::min(signature.size(), bundle_format::kSignatureSize));
    // Lowest byte first: a length of 0x0102 is stored as 02 01 and six zeros.
    for (std::size_t i = 0; i < 8; ++i) out[bundle_format::kLengthOffset + i] = static_cast<char>(payload_length >> (8 * i));
    std::memcpy(out.data() + bundle_format::kMagicOffset, magic.data(), std::min<std::size_t>(magic.size(), 8));
    return out;
}

std::string signed_overlay(const SigningKey& key, std::string_view payload) {
    return std::string(payload) + trailer(sign_payload(key, payload), payload.size());
}

}  // namespace tamrik::bundle_writer
