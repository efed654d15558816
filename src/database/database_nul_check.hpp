// A NUL byte ends a text where SQLite and the file system read it: "1=1\0 AND id = 999" would run as
// "1=1", and "app.db\0x" would open "app.db". Every text of a database request that reaches SQLite or
// the file system is checked before anything runs; the refusal names the argument.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "support/json/ordered_object.hpp"
#include "support/json/record.hpp"

namespace tamrik::database_service {

// The refusal of a text holding a NUL byte, naming the argument; none for a clean text.
std::optional<std::string> nul_refusal(std::string_view name, std::string_view text);

namespace nul_check_detail {

inline std::optional<std::string> check(std::string_view name, const std::string& text) { return nul_refusal(name, text); }
inline std::optional<std::string> check(std::string_view name, const std::vector<std::string>& texts) {
    for (const auto& text : texts)
        if (auto refused = nul_refusal(name, text)) return refused;
    return std::nullopt;
}
template <typename T>
std::optional<std::string> check(std::string_view, const T&) {
    return std::nullopt;  // numbers, flags and bound values (parameters, row data) are data, not SQL text
}
template <typename T>
std::optional<std::string> check(std::string_view name, const std::optional<T>& value) {
    return value ? check(name, *value) : std::nullopt;
}
template <typename T>
std::optional<std::string> check(std::string_view name, const record::OrderedObject<T>& object) {
    for (const auto& [key, value] : object.entries) {
        if (auto refused = nul_refusal(name, key)) return refused;
        if constexpr (std::is_same_v<T, std::string>)
            if (auto refused = nul_refusal(name, value)) return refused;
    }
    return std::nullopt;
}

}  // namespace nul_check_detail

// The first text field of a described request record that holds a NUL byte, as its refusal.
template <typename Request>
std::optional<std::string> nul_refusal(const Request& request) {
    std::optional<std::string> refused;
    std::apply(
        [&](const auto&... field) {
            ((refused = refused ? refused : nul_check_detail::check(field.name, request.*(field.member))), ...);
        },
        record::RecordDescription<Request>::fields());
    return refused;
}

}  // namespace tamrik::database_service
