// Making app bundles: the tar archive, its gzip stream, the Ed25519 signature and the trailer. Used by the
// bundle producer and by tests that build bundles; the shell itself only reads them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bundle_format.hpp"
#include "core/bundle_signature.hpp"

typedef struct evp_pkey_st EVP_PKEY;
typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace tamrik::bundle_writer {

struct EvpPkeyFree {
    void operator()(EVP_PKEY* key) const;
};

struct TarEntry {
    std::string name;
    char type = '0';  // '0' file, '5' directory, '2' symbolic link, 'x' PAX header, 'L' GNU long name
    std::string data;
};

// One POSIX ustar header block. The name (and prefix) must fit their fields, the size its 11 octal digits.
std::string tar_header(std::string_view name, char type, std::uint64_t size, std::string_view prefix = {});
// What stands before an entry's data: its ustar header, led by a PAX header when the name is longer than
// the header's field (a "path" record) or the size needs more than 11 octal digits, 8 GiB and up ("size").
std::string entry_header(std::string_view name, char type, std::uint64_t size);
// The zero bytes that fill an entry's data of this size up to a whole block.
std::string tar_padding(std::uint64_t size);
// Two zero blocks close the archive.
inline constexpr std::size_t kEndOfArchiveSize = 1024;
// Header, data and padding.
void append_entry(std::string& archive, const TarEntry& entry);
// One PAX record, "LEN key=value\n".
std::string pax_record(std::string_view key, std::string_view value);
// The entries followed by the end-of-archive marker (two zero blocks).
std::string tar_archive(const std::vector<TarEntry>& entries);

// A gzip stream of the data, at the level bundles are packed with; throws std::runtime_error when zlib fails.
inline constexpr int kGzipLevel = 9;
std::string gzip(std::string_view data);

class SigningKey {
public:
    static std::optional<SigningKey> generate(std::string* error);
    static std::optional<SigningKey> load_pem(const std::filesystem::path& path, std::string* error);
    // PKCS#8 PEM text of the private key.
    std::string private_pem() const;
    // The verifying key as the shell holds it: 44 Base64 characters.
    std::string public_key_text() const;
    // Ed25519 signature (64 bytes) of arbitrary bytes; empty when OpenSSL fails.
    std::string sign(std::string_view message) const;

private:
    std::shared_ptr<EVP_PKEY> key_;
};

// The 64-byte bundle signature of a payload: Ed25519 over the domain constant and the payload's SHA-512.
std::string sign_payload(const SigningKey& key, std::string_view payload);
std::string sign_message(const SigningKey& key, const bundle_format::SignedMessage& message);

// The signed message of a payload that is hashed piece by piece, as it is read back from the file.
class PayloadDigest {
public:
    PayloadDigest();
    // False once OpenSSL has failed; the message is then not to be used.
    bool update(std::string_view piece);
    std::optional<bundle_format::SignedMessage> message();

private:
    std::shared_ptr<EVP_MD_CTX> context_;
    bool good_ = false;
};

std::string trailer(std::string_view signature, std::uint64_t payload_length,
                    std::string_view magic = bundle_format::kSignedMagic);

// What is appended to a shell: the payload and its signed trailer.
std::string signed_overlay(const SigningKey& key, std::string_view payload);

}  // namespace tamrik::bundle_writer
