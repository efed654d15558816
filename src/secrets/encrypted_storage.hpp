// The user's settings file "secure_storage.enc": one JSON document, SecureStorage, sealed as a whole with
// AES-256-GCM under a key derived from the machine identifier. Every operation reads the whole file again;
// every change writes the whole document again through a temporary sibling and a rename. Writers of one
// process are serialised by one storage lock from their load to the end of their save; readers take none.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "support/expected.hpp"
#include "support/json/record.hpp"

namespace tamrik::encrypted_storage {

inline constexpr std::string_view kStorageFolderName = "tamrik-app";
inline constexpr std::string_view kStorageFileName = "secure_storage.enc";
inline constexpr std::size_t kNonceLength = 12;
inline constexpr std::size_t kTagLength = 16;

struct SmtpConfig {
    std::string host;
    std::uint16_t port = 0;
    std::string user;
    std::string password;
    std::string from_email;
    bool use_tls = false;
};

struct SecureStorage {
    std::optional<std::string> gemini_api_key;
    std::optional<std::string> pexels_api_key;
    std::optional<std::string> gemini_text_model;
    std::optional<std::string> gemini_image_model;
    std::map<std::string, std::string> custom_data;
    std::optional<SmtpConfig> smtp_config;
};

using StorageKey = std::array<unsigned char, 32>;

// ---- the file ----

// The path of the settings file; creates its folder (owner only) when missing.
Result<std::string> storage_path();
// SHA-256 of the machine identifier followed by the build's storage salt.
Result<StorageKey> derive_storage_key();
// The document in the file, or the default document when there is no file.
Result<SecureStorage> load_storage();
// Replaces the file by one holding exactly this document.
Status save_storage(const SecureStorage& storage);

// ---- the format, for the operations above and for tests that pin it ----

// The storage key of a machine identifier (already trimmed).
StorageKey storage_key_for(std::string_view machine_id);
// The document's written form: compact JSON, keys in field order.
std::string storage_json(const SecureStorage& storage);
// Reads a document's JSON text by the reading rules; the reader's message on failure.
Result<SecureStorage> parse_storage_json(std::string_view text);
// nonce, ciphertext and tag of the plaintext.
Result<std::string> seal(const StorageKey& key, const std::array<unsigned char, kNonceLength>& nonce,
                         std::string_view plaintext);
// The plaintext of a file's bytes, or the load's error text for them.
Result<std::string> open_sealed(const StorageKey& key, std::string_view file_bytes);

// ---- typed readers and writers ----

Result<std::optional<std::string>> load_gemini_api_key();
Result<std::optional<std::string>> load_pexels_api_key();
Result<std::optional<SmtpConfig>> load_smtp_config();
Result<std::optional<std::string>> load_gemini_text_model();
Result<std::optional<std::string>> load_gemini_image_model();

Status save_gemini_api_key(const std::string& key);
Status delete_gemini_api_key();
Status save_pexels_api_key(const std::string& key);
Status delete_pexels_api_key();
Status save_smtp_config(const SmtpConfig& config);
Status delete_smtp_config();
Status save_gemini_text_model(const std::string& model);
Status save_gemini_image_model(const std::string& model);

// ---- per-app values in custom_data ----

using CustomData = std::map<std::string, std::string>;

// The value the app sees under the key: its own, else a legacy bare entry it has not taken over.
std::optional<std::string> get_custom_value(const CustomData& data, std::optional<std::uint64_t> app_id,
                                            const std::string& key);
// The keys the app has set or deleted (empty when the list is missing or unreadable).
std::set<std::string> load_owned_keys(const CustomData& data, std::uint64_t app_id);
void mark_key_owned(CustomData& data, std::uint64_t app_id, const std::string& key);
Status set_custom_value(const std::string& key, const std::string& value, std::optional<std::uint64_t> app_id);
// Whether a value was visible under the key before the removal.
Result<bool> delete_custom_value(const std::string& key, std::optional<std::uint64_t> app_id);

}  // namespace tamrik::encrypted_storage

TAMRIK_RECORD(tamrik::encrypted_storage::SmtpConfig, host, port, user, password, from_email, use_tls);
TAMRIK_RECORD(tamrik::encrypted_storage::SecureStorage, gemini_api_key, pexels_api_key, gemini_text_model,
              gemini_image_model, custom_data, smtp_config);
// As an array only the two API keys must be there.
TAMRIK_RECORD_DEFAULTS(tamrik::encrypted_storage::SecureStorage, "gemini_text_model", "gemini_image_model",
                       "custom_data", "smtp_config");
