/*
 * Answers the page's commands for the Gemini model names, the SMTP settings and the per-app
 * values, which are kept in the settings file and not in the Secret Service. Each command runs its
 * work in run_blocking and turns the storage result into an ApiResponse. The per-app commands pass
 * the identifier from current_app_id to the storage functions, which use it to choose between an
 * app's own entry and a bare key.
 */
#include "secrets/keyring_service_settings.hpp"

#include "core/overlay_loader.hpp"
#include "secrets/keyring_log.hpp"
#include "support/text/white_space.hpp"

namespace tamrik::keyring_service {
namespace {

namespace storage = encrypted_storage;

// An unset model is a success with an empty string, so the page sees no difference from a saved
// empty name.
ApiResponse model_of(const Result<std::optional<std::string>>& model, std::string_view failure) {
    if (!model) return ApiResponse::failure(fmt::format("{}{}", failure, model.error().text));
    return ApiResponse::success_json(model->value_or(""));
}

ApiResponse saved(const Status& status, std::string_view failure) {
    if (status) return ApiResponse::failure(fmt::format("{}{}", failure, status->text));
    return ApiResponse::success_json(true);
}

// The loaded bundle's app identifier; none without a bundle or without the key.
std::optional<std::uint64_t> current_app_id() {
    // get_if gives null when the variant holds something other than a bundle; the storage
    // functions then work on bare keys.
    const auto* bundle = std::get_if<overlay_loader::AppBundle>(&overlay_loader::app_bundle());
    return bundle ? bundle->config.app_id : std::nullopt;
}

}  // namespace

// ---- Gemini model names ----

ApiResponse keyring_get_gemini_text_model() {
    return run_blocking([] { return model_of(storage::load_gemini_text_model(), "Failed to get text model: "); });
}
ApiResponse keyring_set_gemini_text_model(const ModelSetRequest& request) {
    return run_blocking(
        [&] { return saved(storage::save_gemini_text_model(request.model), "Failed to save text model: "); });
}
ApiResponse keyring_get_gemini_image_model() {
    return run_blocking([] { return model_of(storage::load_gemini_image_model(), "Failed to get image model: "); });
}
ApiResponse keyring_set_gemini_image_model(const ModelSetRequest& request) {
    return run_blocking(
        [&] { return saved(storage::save_gemini_image_model(request.model), "Failed to save image model: "); });
}

// ---- SMTP settings ----

ApiResponse keyring_set_smtp_config(const SmtpConfigSetRequest& request) {
    return run_blocking([&] {
        // Works on a copy so that the three text fields can be trimmed; the others are saved as
        // sent. The checks run after trimming and before the save, so a host of blanks is refused
        // and the stored settings stay untouched.
        storage::SmtpConfig config = request;
        config.host = white_space::trim(request.host);
        config.user = white_space::trim(request.user);
        config.from_email = white_space::trim(request.from_email);
        if (config.host.empty()) return ApiResponse::failure("SMTP host cannot be empty");
        if (config.user.empty()) return ApiResponse::failure("SMTP user cannot be empty");
        if (config.from_email.empty()) return ApiResponse::failure("From email cannot be empty");
        if (auto error = storage::save_smtp_config(config))
            return ApiResponse::failure(fmt::format("Failed to save SMTP config: {}", error->text));
        keyring_log()->info("[Keyring] SMTP config saved for host: {}", config.host);
        return ApiResponse::success_json(true);
    });
}

ApiResponse keyring_get_smtp_config() {
    return run_blocking([] {
        auto config = storage::load_smtp_config();
        if (!config) return ApiResponse::failure(fmt::format("Failed to get SMTP config: {}", config.error().text));
        if (!*config) return ApiResponse::failure("No SMTP configuration found");
        const auto& c = **config;
        // Only these five fields go back to the caller; anything else in the stored config is not
        // part of the answer.
        return ApiResponse::success_with(SmtpConfigResponse{c.host, c.port, c.user, c.from_email, c.use_tls});
    });
}

ApiResponse keyring_has_smtp_config() {
    return run_blocking([] {
        auto stored = storage::load_storage();
        if (!stored) return ApiResponse::failure(fmt::format("Failed to check SMTP config: {}", stored.error().text));
        // No stored config is a success with false here, where keyring_get_smtp_config gives a
        // failure.
        return ApiResponse::success_json(stored->smtp_config.has_value());
    });
}

ApiResponse keyring_delete_smtp_config() {
    return run_blocking([] {
        // Also succeeds when nothing was stored: the field is reset and the file saved either way.
        if (auto error = storage::delete_smtp_config())
            return ApiResponse::failure(fmt::format("Failed to delete SMTP config: {}", error->text));
        keyring_log()->info("[Keyring] SMTP config deleted");
        return ApiResponse::success_json(true);
    });
}

// ---- per-app values ----

ApiResponse secure_storage_set(const SecureStorageSetRequest& request) {
    return run_blocking([&] {
        if (request.key.empty()) return ApiResponse::failure("Key cannot be empty");
        // For app 7 and key "theme" the value goes to "tamrik:7:theme" and the key joins that
        // app's list; without an app it goes to "theme" itself.
        return saved(storage::set_custom_value(request.key, request.value, current_app_id()), "Failed to store value: ");
    });
}

ApiResponse secure_storage_get(const SecureStorageGetRequest& request) {
    return run_blocking([&] {
        auto stored = storage::load_storage();
        if (!stored) return ApiResponse::failure(fmt::format("Failed to get value: {}", stored.error().text));
        auto value = storage::get_custom_value(stored->custom_data, current_app_id(), request.key);
        if (!value) return ApiResponse::failure(fmt::format("No value found for key: {}", request.key));
        return ApiResponse::success_json(std::move(*value));
    });
}

ApiResponse secure_storage_delete(const SecureStorageGetRequest& request) {
    return run_blocking([&] {
        auto existed = storage::delete_custom_value(request.key, current_app_id());
        if (!existed) return ApiResponse::failure(fmt::format("Failed to delete value: {}", existed.error().text));
        // False is still a success and means that no value was visible before. If app 7 deletes
        // "theme" and only a bare "theme" exists, the answer is true, the bare entry stays, and
        // the next get finds nothing because the key now counts as owned.
        return ApiResponse::success_json(*existed);
    });
}

}  // namespace tamrik::keyring_service
