// One credential in the desktop's Secret Service, found by its service and user name: read, store and
// delete its secret. Items this shell writes carry the attributes service, username and target
// ("default"), and are looked up by those three alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/expected.hpp"

namespace tamrik::keyring_service {

enum class KeyringErrorKind {
    NoEntry,           // no stored item matches the entry
    PlatformFailure,   // no Secret Service can be reached: no session bus, or nobody provides the service
    NoStorageAccess,   // the Secret Service is there but refused: locked, prompt dismissed, or it failed
    BadEncoding,       // the stored secret is not UTF-8
    Ambiguous,         // several stored items match the entry
};

struct KeyringError {
    KeyringErrorKind kind;
    std::string detail;     // the inner error, or the matching items; never a secret
    std::size_t matches = 0;  // Ambiguous: how many items match

    // The display text: "No matching entry found in secure storage", "Platform secure storage failure: ...", ...
    std::string text() const;
};

// Whether the error means that no Secret Service can be used at all, so the settings file takes over.
// Only an unreachable service counts: one that is there and refuses must not push a key into the file.
bool is_keyring_unavailable(const KeyringError& error);

class KeyringEntry {
public:
    static Expected<KeyringEntry, KeyringError> create(std::string_view service, std::string_view user);

    Expected<std::string, KeyringError> get_password() const;
    // Creates the item when none exists, else replaces its secret.
    std::optional<KeyringError> set_password(std::string_view secret) const;
    std::optional<KeyringError> delete_credential() const;

    const std::string& user() const { return user_; }

private:
    KeyringEntry(std::string service, std::string user) : service_(std::move(service)), user_(std::move(user)) {}
    std::string service_;
    std::string user_;
};

}  // namespace tamrik::keyring_service
