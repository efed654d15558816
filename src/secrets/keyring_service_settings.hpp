// The settings commands over the settings file only (never the Secret Service, whatever their prefix):
// the Gemini model names, the SMTP settings and the page's per-app values.
#pragma once

#include <cstdint>
#include <string>

#include "core/types.hpp"
#include "secrets/encrypted_storage.hpp"
#include "support/json/record.hpp"

namespace tamrik::keyring_service {

struct ModelSetRequest {
    std::string model;
};

// The six stored fields, as the page sends them (checked and trimmed before they are stored).
struct SmtpConfigSetRequest : encrypted_storage::SmtpConfig {};

// What the page gets back of the SMTP settings: never the password.
struct SmtpConfigResponse {
    std::string host;
    std::uint16_t port = 0;
    std::string user;
    std::string from_email;
    bool use_tls = false;
};

struct SecureStorageSetRequest {
    std::string key;
    std::string value;
};

struct SecureStorageGetRequest {
    std::string key;
};

// ---- Gemini model names ----

// Success with the stored name, or "" when none is stored; failure with the file's error. The Gemini
// commands await these and treat a failure like an absent name.
ApiResponse keyring_get_gemini_text_model();
ApiResponse keyring_set_gemini_text_model(const ModelSetRequest& request);
ApiResponse keyring_get_gemini_image_model();
ApiResponse keyring_set_gemini_image_model(const ModelSetRequest& request);

// ---- SMTP settings (the e-mail commands read them with encrypted_storage::load_smtp_config) ----

ApiResponse keyring_set_smtp_config(const SmtpConfigSetRequest& request);
ApiResponse keyring_get_smtp_config();
ApiResponse keyring_has_smtp_config();
ApiResponse keyring_delete_smtp_config();

// ---- per-app values, namespaced by the loaded bundle's app_id ----

ApiResponse secure_storage_set(const SecureStorageSetRequest& request);
ApiResponse secure_storage_get(const SecureStorageGetRequest& request);
ApiResponse secure_storage_delete(const SecureStorageGetRequest& request);

}  // namespace tamrik::keyring_service

TAMRIK_RECORD(tamrik::keyring_service::ModelSetRequest, model);
TAMRIK_RECORD(tamrik::keyring_service::SmtpConfigSetRequest, host, port, user, password, from_email, use_tls);
TAMRIK_RECORD(tamrik::keyring_service::SmtpConfigResponse, host, port, user, from_email, use_tls);
TAMRIK_RECORD(tamrik::keyring_service::SecureStorageSetRequest, key, value);
TAMRIK_RECORD(tamrik::keyring_service::SecureStorageGetRequest, key);
