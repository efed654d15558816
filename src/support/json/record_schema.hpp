// What a decodable type looks like to the page, as JSON, for the command reference and the TypeScript
// declarations (tools/reference). It follows the codecs of record.hpp: a record's fields in declaration
// order, each required unless its type is optional or TAMRIK_RECORD_DEFAULTS names it.
//
//   {"kind": "string" | "boolean" | "number" | "any" | "channel"}
//   {"kind": "integer", "range": "u64"}
//   {"kind": "nullable", "of": S}          a std::optional: the value or null
//   {"kind": "array", "items": S}
//   {"kind": "map", "values": S}           an object with any keys
//   {"kind": "union", "of": [S, ...]}      a type with a codec of its own that takes several forms
//   {"kind": "record", "name": "ExportRequest", "fields": [{"name": "path", "type": S, "required": true}, ...]}
//
// A type with a codec of its own specialises Schema beside its Codec.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "support/json/json.hpp"
#include "support/json/record.hpp"

namespace tamrik::record {

template <typename T, typename = void>
struct Schema;

template <typename T>
Json schema() {
    return Schema<T>::describe();
}

inline Json schema_of_kind(std::string_view kind) { return Json{{"kind", kind}}; }

template <>
struct Schema<Json> {
    static Json describe() { return schema_of_kind("any"); }
};
template <>
struct Schema<std::string> {
    static Json describe() { return schema_of_kind("string"); }
};
template <>
struct Schema<bool> {
    static Json describe() { return schema_of_kind("boolean"); }
};
template <typename T>
struct Schema<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static Json describe() { return Json{{"kind", "integer"}, {"range", integer_name<T>()}}; }
};
template <typename T>
struct Schema<T, std::enable_if_t<std::is_floating_point_v<T>>> {
    static Json describe() { return schema_of_kind("number"); }
};
template <typename T>
struct Schema<std::optional<T>> {
    static Json describe() { return Json{{"kind", "nullable"}, {"of", schema<T>()}}; }
};
template <typename T>
struct Schema<std::vector<T>> {
    static Json describe() { return Json{{"kind", "array"}, {"items", schema<T>()}}; }
};
template <typename T>
struct Schema<std::map<std::string, T>> {
    static Json describe() { return Json{{"kind", "map"}, {"values", schema<T>()}}; }
};

template <typename T>
struct Schema<T, std::void_t<decltype(RecordDescription<T>::fields())>> {
    static Json describe() {
        Json fields = Json::array();
        std::apply(
            [&](const auto&... f) {
                (fields.push_back(Json{{"name", f.name},
                                       {"type", schema<member_t<decltype(f)>>()},
                                       {"required", !is_optional<member_t<decltype(f)>>::value && !is_defaulted<T>(f.name)}}),
                 ...);
            },
            RecordDescription<T>::fields());
        return Json{{"kind", "record"}, {"name", RecordDescription<T>::name}, {"fields", std::move(fields)}};
    }

private:
    template <typename F>
    using member_t = std::remove_cvref_t<decltype(std::declval<T&>().*(std::declval<F>().member))>;
};

}  // namespace tamrik::record
