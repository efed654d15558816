// The page's values in custom_data, namespaced by app: "tamrik:{app_id}:{key}" holds an app's value,
// "tamrik-meta:{app_id}" the sorted JSON list of the keys it has set or deleted, and a bare key a legacy
// value that an app sees until it owns that key.
#include <fmt/format.h>

#include "core/logging.hpp"
#include "secrets/encrypted_storage.hpp"
#include "secrets/storage_change.hpp"
#include "support/json/json.hpp"

namespace tamrik::encrypted_storage {
namespace {

constexpr std::string_view kValuePrefix = "tamrik:";
constexpr std::string_view kOwnedPrefix = "tamrik-meta:";

std::string scoped_key(std::uint64_t app_id, const std::string& key) {
    return fmt::format("{}{}:{}", kValuePrefix, app_id, key);
}
std::string owned_list_key(std::uint64_t app_id) { return fmt::format("{}{}", kOwnedPrefix, app_id); }

std::optional<std::string> value_at(const CustomData& data, const std::string& key) {
    auto it = data.find(key);
    if (it == data.end()) return std::nullopt;
    return it->second;
}

}  // namespace

std::optional<std::string> get_custom_value(const CustomData& data, std::optional<std::uint64_t> app_id,
                                            const std::string& key) {
    if (!app_id) return value_at(data, key);
    if (auto own = value_at(data, scoped_key(*app_id, key))) return own;
    // Another app's entries and lists are never reached through the legacy path.
    if (key.starts_with(kValuePrefix) || key.starts_with(kOwnedPrefix)) return std::nullopt;
    if (load_owned_keys(data, *app_id).contains(key)) return std::nullopt;
    return value_at(data, key);
}

std::set<std::string> load_owned_keys(const CustomData& data, std::uint64_t app_id) {
    auto text = value_at(data, owned_list_key(app_id));
    if (!text) return {};
    json::ParseError error;
    auto list = json::parse(*text, &error);
    if (!list || !list->is_array()) return {};
    std::set<std::string> keys;
    for (const auto& element : *list) {
        if (!element.is_string()) return {};
        keys.insert(element.get<std::string>());
    }
    return keys;
}

void mark_key_owned(CustomData& data, std::uint64_t app_id, const std::string& key) {
    std::set<std::string> keys = load_owned_keys(data, app_id);
    if (keys.contains(key)) return;
    keys.insert(key);
    // std::set orders std::string by unsigned bytes, the order the list is kept in.
    Json list = Json::array();
    for (const auto& owned : keys) list.push_back(owned);
    data[owned_list_key(app_id)] = json::write(list);
}

Status set_custom_value(const std::string& key, const std::string& value, std::optional<std::uint64_t> app_id) {
    static const auto log = logging::target("encrypted_storage");
    log->debug("[EncryptedStorage] Setting custom value for key: {}", key);
    return change_storage([&](SecureStorage& storage) {
        if (!app_id) {
            storage.custom_data[key] = value;
            return;
        }
        storage.custom_data[scoped_key(*app_id, key)] = value;
        mark_key_owned(storage.custom_data, *app_id, key);
    });
}

Result<bool> delete_custom_value(const std::string& key, std::optional<std::uint64_t> app_id) {
    bool existed = false;
    Status status = change_storage([&](SecureStorage& storage) {
        auto& data = storage.custom_data;
        if (!app_id) {
            existed = data.erase(key) > 0;
            return;
        }
        existed = get_custom_value(data, app_id, key).has_value();
        data.erase(scoped_key(*app_id, key));
        // The legacy entry stays in the file, hidden from this app from now on.
        mark_key_owned(data, *app_id, key);
    });
    if (status) return *status;
    return existed;
}

}  // namespace tamrik::encrypted_storage
