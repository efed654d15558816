// The typed readers and writers of the settings file, one field each, and the one way it is changed.
#include <fcntl.h>

#include <atomic>
#include <mutex>

#include "core/logging.hpp"
#include "secrets/encrypted_storage.hpp"
#include "secrets/storage_change.hpp"
#include "support/io/file_lock.hpp"
#include "support/io/os_error.hpp"
#include "support/io/unique_fd.hpp"

namespace tamrik::encrypted_storage {
namespace {

std::atomic<std::chrono::milliseconds::rep> lock_wait_limit{kLockWaitLimit.count()};

std::shared_ptr<spdlog::logger> logger() {
    static const auto log = logging::target("encrypted_storage");
    return log;
}

std::mutex& storage_lock() {
    static std::mutex lock;
    return lock;
}

// Every shell of the user changes the same file: the lock file beside it, held from the load to the end
// of the save, keeps two shells from losing each other's update. The lock goes with the descriptor, also
// when the process dies. A holder that never lets go makes the change fail after the limit.
Result<UniqueFd> lock_between_shells() {
    auto settings = storage_path();
    if (!settings) return settings.error();
    const std::string path = *settings + std::string(kLockFileSuffix);
    auto failed = [](const std::string& why) { return Failure{fmt::format("Failed to write encrypted file: {}", why)}; };
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
    // Never unlocked: a change made without the lock could lose another shell's update.
    if (!fd)
        return failed(fmt::format("the settings lock file \"{}\" cannot be opened ({}); the settings were not changed",
                                  path, last_os_error_text()));
    const std::chrono::milliseconds limit(lock_wait_limit.load());
    auto locked = lock_exclusive_before(fd.get(), std::chrono::steady_clock::now() + limit);
    if (!locked) return failed(locked.error().text);
    if (!*locked)
        return failed(fmt::format("another shell kept the settings locked for the {} a change waits (its lock file "
                                  "\"{}\" stayed in use); try again when it has finished",
                                  wait_limit_text(limit), path));
    return fd;
}

template <typename T>
Result<T> load_field(T SecureStorage::*field) {
    auto storage = load_storage();
    if (!storage) return storage.error();
    return std::move((*storage).*field);
}

// A writer with its two debug lines: the first before it loads, the second only after a successful save.
Status logged_change(std::string_view before, std::string_view after,
                     const std::function<void(SecureStorage&)>& change) {
    logger()->debug("[EncryptedStorage] {}", before);
    Status status = change_storage(change);
    if (!status && !after.empty()) logger()->debug("[EncryptedStorage] {}", after);
    return status;
}

}  // namespace

Status change_storage(const std::function<void(SecureStorage&)>& change) {
    std::lock_guard hold(storage_lock());
    auto shells = lock_between_shells();
    if (!shells) return shells.error();
    auto storage = load_storage();
    if (!storage) return storage.error();
    change(*storage);
    return save_storage(*storage);
}

Result<std::optional<std::string>> load_gemini_api_key() {
    logger()->debug("[EncryptedStorage] Retrieving Gemini API key");
    auto key = load_field(&SecureStorage::gemini_api_key);
    if (key) logger()->debug("[EncryptedStorage] API key retrieved successfully");
    return key;
}

Result<std::optional<std::string>> load_pexels_api_key() {
    logger()->debug("[EncryptedStorage] Retrieving Pexels API key");
    auto key = load_field(&SecureStorage::pexels_api_key);
    if (key) logger()->debug("[EncryptedStorage] Pexels API key retrieved successfully");
    return key;
}

Result<std::optional<SmtpConfig>> load_smtp_config() {
    logger()->debug("[EncryptedStorage] Retrieving SMTP config");
    return load_field(&SecureStorage::smtp_config);
}

Result<std::optional<std::string>> load_gemini_text_model() { return load_field(&SecureStorage::gemini_text_model); }
Result<std::optional<std::string>> load_gemini_image_model() { return load_field(&SecureStorage::gemini_image_model); }

Status save_gemini_api_key(const std::string& key) {
    return logged_change("Saving Gemini API key", "Gemini API key saved successfully",
                         [&](SecureStorage& s) { s.gemini_api_key = key; });
}

Status delete_gemini_api_key() {
    return logged_change("Deleting Gemini API key", "Gemini API key deleted",
                         [](SecureStorage& s) { s.gemini_api_key.reset(); });
}

Status save_pexels_api_key(const std::string& key) {
    return logged_change("Saving Pexels API key", "Pexels API key saved successfully",
                         [&](SecureStorage& s) { s.pexels_api_key = key; });
}

Status delete_pexels_api_key() {
    return logged_change("Deleting Pexels API key", "Pexels API key deleted",
                         [](SecureStorage& s) { s.pexels_api_key.reset(); });
}

Status save_smtp_config(const SmtpConfig& config) {
    return logged_change(fmt::format("Saving SMTP config for host: {}", config.host), "SMTP config saved successfully",
                         [&](SecureStorage& s) { s.smtp_config = config; });
}

Status delete_smtp_config() {
    return logged_change("Deleting SMTP config", "SMTP config deleted", [](SecureStorage& s) { s.smtp_config.reset(); });
}

Status save_gemini_text_model(const std::string& model) {
    return logged_change(fmt::format("Saving Gemini text model: {}", model), "",
                         [&](SecureStorage& s) { s.gemini_text_model = model; });
}

Status save_gemini_image_model(const std::string& model) {
    return logged_change(fmt::format("Saving Gemini image model: {}", model), "",
                         [&](SecureStorage& s) { s.gemini_image_model = model; });
}

namespace testing {
void set_lock_wait_limit(std::chrono::milliseconds limit) { lock_wait_limit = limit.count(); }
}  // namespace testing

}  // namespace tamrik::encrypted_storage
