/*
 * Answers the page's commands for the two API keys by asking the Secret Service first and the
 * settings file second. Each public command picks a Slot and runs one of get_key, set_key, has_key
 * or delete_key inside run_blocking, so both keys follow the same rules. Reads and writes turn to
 * the file when the service is unreachable, reads also when it holds no entry; a service that is
 * there but refuses ends them with a failure. Deleting tries both stores and then weighs the two
 * results.
 */
#include "secrets/keyring_service.hpp"

#include "secrets/encrypted_storage.hpp"
#include "secrets/keyring_entry.hpp"
#include "secrets/keyring_log.hpp"
#include "support/text/white_space.hpp"

namespace tamrik::keyring_service {
namespace {

namespace storage = encrypted_storage;

// One API key: its Secret Service user name, its field of the settings file, and its own texts.
struct Slot {
    const char* user;
    Result<std::optional<std::string>> (*load)();
    Status (*save)(const std::string&);
    Status (*clear)();
    const char* none_found;
    const char* empty_key;
};

const Slot kGemini{"gemini_api_key", storage::load_gemini_api_key, storage::save_gemini_api_key,
                   storage::delete_gemini_api_key, "No API key found", "API key cannot be empty"};
const Slot kPexels{"pexels_api_key", storage::load_pexels_api_key, storage::save_pexels_api_key,
                   storage::delete_pexels_api_key, "No Pexels API key found", "Pexels API key cannot be empty"};

void log_unavailable(const KeyringError& error) {
    keyring_log()->info("[Keyring] OS keyring not available ({}), using encrypted storage", error.text());
}

// Three outcomes: the file cannot be loaded, it loads without the key, or the key is returned. The
// outer test is the load's success, the inner one whether the field is set.
ApiResponse get_from_file(const Slot& slot) {
    auto key = slot.load();
    if (!key) return ApiResponse::failure(key.error().text);
    if (!*key) return ApiResponse::failure(slot.none_found);
    return ApiResponse::success_json(**key);
}

ApiResponse get_key(const Slot& slot) {
    auto entry = KeyringEntry::create(kKeyringServiceName, slot.user);
    if (!entry) {
        if (!is_keyring_unavailable(entry.error()))
            return ApiResponse::failure(fmt::format("Failed to access keyring for {}: {}", slot.user, entry.error().text()));
        log_unavailable(entry.error());
        return get_from_file(slot);
    }
    auto secret = entry->get_password();
    if (secret) {
        keyring_log()->debug("[Keyring] Retrieved {} from OS keyring", slot.user);
        return ApiResponse::success_json(std::move(*secret));
    }
    const KeyringError& error = secret.error();
    // No entry still leads to the file, since a key saved while the service was unreachable lives
    // only there. Finding it there does not move it into the service.
    if (error.kind == KeyringErrorKind::NoEntry) {
        keyring_log()->debug("[Keyring] No entry for {} in OS keyring, trying encrypted storage...", slot.user);
        return get_from_file(slot);
    }
    if (is_keyring_unavailable(error)) {
        log_unavailable(error);
        return get_from_file(slot);
    }
    // A locked item, several matches or a secret that is not UTF-8 end here: the file is not
    // tried, so an older copy cannot pass for the current key.
    return ApiResponse::failure(fmt::format("Failed to retrieve {}: {}", slot.user, error.text()));
}

// After the Secret Service took the key, an older copy in the weaker file must not stay behind.
void remove_file_copy(const Slot& slot) {
    // Loading first avoids rewriting the file when it holds no copy. A failed load or clear does
    // not undo the save: set_key still reports success, and get_key asks the service first.
    auto copy = slot.load();
    if (!copy || !*copy) return;
    if (auto error = slot.clear())
        keyring_log()->warn("[Keyring] Failed to delete {} from encrypted storage: {}", slot.user, error->text);
}

ApiResponse set_key(const Slot& slot, const std::string& api_key) {
    // Trimming serves the test alone: "   " is rejected, while " abc " is stored with its blanks.
    if (white_space::trim(api_key).empty()) return ApiResponse::failure(slot.empty_key);
    auto save_to_file = [&] {
        if (auto error = slot.save(api_key)) return ApiResponse::failure(error->text);
        return ApiResponse::success_json(true);
    };
    auto entry = KeyringEntry::create(kKeyringServiceName, slot.user);
    if (!entry) {
        if (!is_keyring_unavailable(entry.error()))
            return ApiResponse::failure(fmt::format("Failed to access keyring for {}: {}", slot.user, entry.error().text()));
        log_unavailable(entry.error());
        return save_to_file();
    }
    auto error = entry->set_password(api_key);
    if (!error) {
        keyring_log()->debug("[Keyring] Saved {} to OS keyring", slot.user);
        // Runs only after the service has accepted the key, so a failed save never costs the copy
        // in the file.
        remove_file_copy(slot);
        return ApiResponse::success_json(true);
    }
    if (is_keyring_unavailable(*error)) {
        log_unavailable(*error);
        return save_to_file();
    }
    return ApiResponse::failure(fmt::format("Failed to save {}: {}", slot.user, error->text()));
}

// Follows the order of get_key but answers true or false. It reads the secret to find out, so a
// locked or unreadable item gives a failure, not false, and the search may ask the user to unlock.
ApiResponse has_key(const Slot& slot) {
    auto in_file = [&] {
        auto key = slot.load();
        if (!key) return ApiResponse::failure(fmt::format("Failed to check {} in storage: {}", slot.user, key.error().text));
        return ApiResponse::success_json(key->has_value());
    };
    auto unavailable = [] { keyring_log()->debug("[Keyring] OS keyring not available, checking encrypted storage"); };
    auto entry = KeyringEntry::create(kKeyringServiceName, slot.user);
    if (!entry) {
        if (!is_keyring_unavailable(entry.error()))
            return ApiResponse::failure(fmt::format("Failed to access keyring for {}: {}", slot.user, entry.error().text()));
        unavailable();
        return in_file();
    }
    auto secret = entry->get_password();
    if (secret) return ApiResponse::success_json(true);
    const KeyringError& error = secret.error();
    if (error.kind == KeyringErrorKind::NoEntry) return in_file();
    if (is_keyring_unavailable(error)) {
        unavailable();
        return in_file();
    }
    return ApiResponse::failure(fmt::format("Failed to check {}: {}", slot.user, error.text()));
}

ApiResponse delete_key(const Slot& slot) {
    // Starts as Refused so that the two branches that only warn leave it there; Cleared also
    // covers an item that did not exist.
    enum class Keyring { Cleared, Unreachable, Refused } keyring = Keyring::Refused;
    auto entry = KeyringEntry::create(kKeyringServiceName, slot.user);
    if (!entry) {
        if (is_keyring_unavailable(entry.error())) {
            keyring_log()->info("[Keyring] OS keyring not available ({}), skipping", entry.error().text());
            keyring = Keyring::Unreachable;
        } else {
            keyring_log()->warn("[Keyring] Failed to access OS keyring for {}: {}", slot.user, entry.error().text());
        }
    } else if (auto error = entry->delete_credential(); !error) {
        keyring = Keyring::Cleared;
        keyring_log()->debug("[Keyring] Deleted {} from OS keyring", slot.user);
    } else if (error->kind == KeyringErrorKind::NoEntry) {
        keyring = Keyring::Cleared;
    } else if (is_keyring_unavailable(*error)) {
        keyring_log()->info("[Keyring] OS keyring not available ({}), skipping", error->text());
        keyring = Keyring::Unreachable;
    } else {
        keyring_log()->warn("[Keyring] Failed to delete {} from OS keyring: {}", slot.user, error->text());
    }

    auto failed = [&] { return ApiResponse::failure(fmt::format("Failed to delete {} from all storages", slot.user)); };
    bool file_cleared = true;
    // The file is cleared whatever the service said, because a copy can exist in both.
    if (auto error = slot.clear()) {
        keyring_log()->warn("[Keyring] Failed to delete {} from encrypted storage: {}", slot.user, error->text);
        // A file that reads but could not be rewritten still hands out the key.
        auto left = slot.load();
        if (left && *left) return failed();
        // Here the file either cannot be loaded or loads without the key.
        file_cleared = false;
    } else {
        keyring_log()->debug("[Keyring] Deleted {} from encrypted storage", slot.user);
    }
    // A Secret Service that refused may still hold the key: the delete did not do what was asked.
    if (keyring == Keyring::Refused) return failed();
    // With the service unreachable, the file's result decides: cleared gives success, not cleared
    // a failure. With the service cleared, a file that cannot be loaded is tolerated.
    if (file_cleared || keyring == Keyring::Cleared) return ApiResponse::success_json(true);
    return failed();
}

}  // namespace

ApiResponse keyring_get_gemini_key() {
    return run_blocking([] { return get_key(kGemini); });
}
ApiResponse keyring_set_gemini_key(const KeyringSetRequest& request) {
    // The lambda holds request by reference, so it relies on run_blocking being done with it
    // before this call returns.
    return run_blocking([&] { return set_key(kGemini, request.api_key); });
}
ApiResponse keyring_delete_gemini_key() {
    return run_blocking([] { return delete_key(kGemini); });
}
ApiResponse keyring_has_gemini_key() {
    return run_blocking([] { return has_key(kGemini); });
}

ApiResponse keyring_get_pexels_key() {
    return run_blocking([] { return get_key(kPexels); });
}
ApiResponse keyring_set_pexels_key(const KeyringSetRequest& request) {
    return run_blocking([&] { return set_key(kPexels, request.api_key); });
}
ApiResponse keyring_delete_pexels_key() {
    return run_blocking([] { return delete_key(kPexels); });
}
ApiResponse keyring_has_pexels_key() {
    return run_blocking([] { return has_key(kPexels); });
}

}  // namespace tamrik::keyring_service
