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

namespace tamrik::bundle_writer {

struct EvpPkeyFree {
    void operator()(EVP_PKEY* key) const;
};

struct TarEntry {
    std::string name;
    char type = '0';  // '0' file, '5' directory, '2' symbolic link, 'x' PAX header, 'L' GNU long name
    std::string data;
};

// One POSIX ustar header block. The name (and prefix) must fit their fields.
std::string tar_header(std::string_view name, char type, std::uint64_t size, std::string_view prefix = {});
// Header, data and padding. A name longer than the header's field is carried by a PAX path record.
void append_entry(std::string& archive, const TarEntry& entry);
// One PAX record, "LEN key=value\n".
std::string pax_record(std::string_view key, std::string_view value);
// The entries followed by the end-of-archive marker (two zero blocks).
std::string tar_archive(const std::vector<TarEntry>& entries);

std::string gzip(std::string_view data);

class SigningKey {
public:
    static std::optional<SigningKey> generate(std::string* error);
    static std::optional<SigningKey> load_pem(const std::filesystem::path& path, std::string* error);
    // PKCS#8 PEM text of the private key.
    std::string private_pem() const;
    // The verifying key as the shell holds it: 44 Base64 characters.
    std::string public_key_text() const;
    // Ed25519 signature (64 bytes) of arbitrary bytes.
    std::string sign(std::string_view message) const;

private:
    std::shared_ptr<EVP_PKEY> key_;
};

// The 64-byte bundle signature of a payload: Ed25519 over the domain constant and the payload's SHA-512.
std::string sign_payload(const SigningKey& key, std::string_view payload);

std::string trailer(std::string_view signature, std::uint64_t payload_length,
                    std::string_view magic = bundle_format::kSignedMagic);

// What is appended to a shell: the payload and its signed trailer.
std::string signed_overlay(const SigningKey& key, std::string_view payload);

}  // namespace tamrik::bundle_writer
