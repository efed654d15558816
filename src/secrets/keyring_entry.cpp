// The Secret Service client on libsecret. Items are searched by the three lookup attributes alone, so an
// item is found whatever schema name or extra attributes its writer gave it.
#include "secrets/keyring_entry.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <vector>

#include <fmt/format.h>

#include "support/text/utf8.hpp"

namespace tamrik::keyring_service {
namespace {

// Part of each lookup and of each new item, so changing it would leave the items already stored
// unfound.
constexpr const char* kTarget = "default";
// Written on new items only and left out of the lookup, so an item without it is still found.
constexpr const char* kApplication = "tamrik-shell";
constexpr const char* kContentType = "text/plain";

// Describes the attributes for searching and storing. application has to be listed although no
// search uses it, because set_password stores it and libsecret checks the attributes of a new item
// against the schema. The null name ends the list.
const SecretSchema* schema() {
    // The schema name is not matched on lookup: only the attributes count.
    static const SecretSchema s = {
        "org.tamrik.Shell.Credential",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct ObjectUnref {
    void operator()(gpointer o) const { g_object_unref(o); }
};
struct TableUnref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;
using ItemPtr = std::unique_ptr<SecretItem, ObjectUnref>;
using TablePtr = std::unique_ptr<GHashTable, TableUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// Errors that mean nobody answers for the Secret Service on the session bus, or there is no bus.
bool unreachable(const GError* error) {
    // An I/O error on the way to the bus counts as unreachable whatever its code, a timeout
    // included; a cancelled call says nothing about the service.
    if (error->domain == G_IO_ERROR) return error->code != G_IO_ERROR_CANCELLED;
    if (error->domain != G_DBUS_ERROR) return false;
    switch (error->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_FILE_NOT_FOUND:
        case G_DBUS_ERROR_ADDRESS_IN_USE:
        case G_DBUS_ERROR_BAD_ADDRESS:
        case G_DBUS_ERROR_NO_NETWORK:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        case G_DBUS_ERROR_SPAWN_FAILED: return true;
        // Other bus errors, such as access denied, count as a refusal and do not open the way to
        // the settings file.
        default: return false;
    }
}

// Sorts a libsecret failure into the two kinds that steer the callers: PlatformFailure lets them
// use the settings file, NoStorageAccess does not. A null error, or one from a domain that
// unreachable does not know, falls on the strict side as NoStorageAccess.
KeyringError from_gerror(const ErrorPtr& error) {
    std::string message = error ? error->message : "unknown failure";
    if (error && unreachable(error.get())) return {KeyringErrorKind::PlatformFailure, std::move(message)};
    return {KeyringErrorKind::NoStorageAccess, std::move(message)};
}

Expected<ServicePtr, KeyringError> connect() {
    GError* raw = nullptr;
    ServicePtr service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
    ErrorPtr error(raw);
    if (!service) {
        // Failing to reach the service at all is a platform failure whatever the code says.
        return KeyringError{KeyringErrorKind::PlatformFailure, error ? error->message : "no Secret Service"};
    }
    return service;
}

// The table has no free functions and borrows the strings, so service and user must outlive it.
// Callers keep them alive across the libsecret call.
TablePtr lookup_attributes(const std::string& service, const std::string& user) {
    TablePtr table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>("username"), const_cast<char*>(user.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>("target"), const_cast<char*>(kTarget));
    return table;
}

struct Found {
    ServicePtr service;
    std::vector<ItemPtr> items;
};

// Every item of the entry, unlocked where the store lets it (the desktop may ask the user).
Expected<Found, KeyringError> search(const std::string& service_name, const std::string& user, bool load_secrets) {
    auto service = connect();
    if (!service) return service.error();
    auto attributes = lookup_attributes(service_name, user);
    // Without SECRET_SEARCH_ALL the search would give back just the first match, and single could
    // not tell one item from several. Secrets are loaded only for get_password; writing and
    // deleting do not need them.
    int flags = SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | (load_secrets ? SECRET_SEARCH_LOAD_SECRETS : 0);
    GError* raw = nullptr;
    GList* list = secret_service_search_sync(service->get(), schema(), attributes.get(),
                                             static_cast<SecretSearchFlags>(flags), nullptr, &raw);
    ErrorPtr error(raw);
    Found found{std::move(*service), {}};
    // Each item's reference passes to an ItemPtr, after which g_list_free releases the list nodes
    // alone. This happens before the error is looked at, so the items are released on that path
    // too.
    for (GList* at = list; at; at = at->next) found.items.emplace_back(static_cast<SecretItem*>(at->data));
    g_list_free(list);
    if (error) return from_gerror(error);
    return found;
}

// Gives nullopt just when one unlocked item was found, otherwise the error to return. Two items
// with the paths /a and /b give Ambiguous with the detail "/a, /b" and matches 2.
std::optional<KeyringError> single(const Found& found) {
    if (found.items.empty()) return KeyringError{KeyringErrorKind::NoEntry, {}};
    if (found.items.size() == 1) {
        // The search has already asked for the unlock, so an item still locked here was not
        // opened.
        if (secret_item_get_locked(found.items.front().get()))
            return KeyringError{KeyringErrorKind::NoStorageAccess, "the item is locked"};
        return std::nullopt;
    }
    std::string list;
    for (const auto& item : found.items) {
        if (!list.empty()) list += ", ";
        list += g_dbus_proxy_get_object_path(G_DBUS_PROXY(item.get()));
    }
    return KeyringError{KeyringErrorKind::Ambiguous, std::move(list), found.items.size()};
}

}  // namespace

std::string KeyringError::text() const {
    switch (kind) {
        case KeyringErrorKind::NoEntry: return "No matching entry found in secure storage";
        case KeyringErrorKind::PlatformFailure: return fmt::format("Platform secure storage failure: {}", detail);
        case KeyringErrorKind::NoStorageAccess: return fmt::format("Couldn't access platform secure storage: {}", detail);
        case KeyringErrorKind::BadEncoding: return "Data is not UTF-8 encoded";
        case KeyringErrorKind::Ambiguous: return fmt::format("Entry is matched by {} credentials: {}", matches, detail);
    }
    return detail;
}

bool is_keyring_unavailable(const KeyringError& error) { return error.kind == KeyringErrorKind::PlatformFailure; }

// Does not contact the Secret Service and returns no error itself; an unreachable service first
// shows when the entry is read, written or deleted.
Expected<KeyringEntry, KeyringError> KeyringEntry::create(std::string_view service, std::string_view user) {
    return KeyringEntry(std::string(service), std::string(user));
}

Expected<std::string, KeyringError> KeyringEntry::get_password() const {
    auto found = search(service_, user_, true);
    if (!found) return found.error();
    if (auto fault = single(*found)) return *fault;
    ValuePtr value(secret_item_get_secret(found->items.front().get()));
    if (!value) return KeyringError{KeyringErrorKind::NoStorageAccess, "the secret could not be read"};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    // The length comes from the store, so a secret with a null byte inside is not cut short, and
    // one with no bytes becomes an empty string.
    std::string secret(bytes ? bytes : "", bytes ? length : 0);
    if (!utf8::is_valid(secret)) return KeyringError{KeyringErrorKind::BadEncoding, {}};
    return secret;
}

// Searches first so that an existing item, perhaps written with other attributes, is updated in
// place; storing straight away could add a second match and make later reads Ambiguous. With
// several matches nothing is written.
std::optional<KeyringError> KeyringEntry::set_password(std::string_view secret) const {
    auto found = search(service_, user_, false);
    if (!found) return found.error();
    ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), kContentType));
    GError* raw = nullptr;
    if (found->items.empty()) {
        auto attributes = lookup_attributes(service_, user_);
        g_hash_table_insert(attributes.get(), const_cast<char*>("application"), const_cast<char*>(kApplication));
        std::string label = fmt::format("Tamrik Shell: {} ({})", user_, service_);
        secret_service_store_sync(found->service.get(), schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                  label.c_str(), value.get(), nullptr, &raw);
        ErrorPtr error(raw);
        if (error) return from_gerror(error);
        return std::nullopt;
    }
    if (auto fault = single(*found)) return fault;
    secret_item_set_secret_sync(found->items.front().get(), value.get(), nullptr, &raw);
    ErrorPtr error(raw);
    if (error) return from_gerror(error);
    return std::nullopt;
}

std::optional<KeyringError> KeyringEntry::delete_credential() const {
    auto found = search(service_, user_, false);
    if (!found) return found.error();
    if (found->items.empty()) return KeyringError{KeyringErrorKind::NoEntry, {}};
    // single is asked only for the Ambiguous error. One item, even a locked one, goes on to the
    // delete call, whose own result decides.
    if (found->items.size() > 1) return single(*found);
    GError* raw = nullptr;
    secret_item_delete_sync(found->items.front().get(), nullptr, &raw);
    ErrorPtr error(raw);
    if (error) return from_gerror(error);
    return std::nullopt;
}

}  // namespace tamrik::keyring_service
