// A JSON object decoded with its entries in the page's key order, for request fields whose order shows in
// what a command builds (column lists, SET items). Decoding refuses a non-object like a map field does.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/json/json.hpp"
#include "support/json/record.hpp"
#include "support/json/record_schema.hpp"

namespace tamrik::record {

template <typename T>
struct OrderedObject {
    std::vector<std::pair<std::string, T>> entries;

    bool empty() const { return entries.empty(); }
    std::vector<std::string> keys() const {
        std::vector<std::string> out;
        out.reserve(entries.size());
        for (const auto& entry : entries) out.push_back(entry.first);
        return out;
    }
};

template <typename T>
struct Codec<OrderedObject<T>> {
    static OrderedObject<T> decode(const Json& v) {
        if (!v.is_object()) invalid_type(v, "a map");
        OrderedObject<T> out;
        out.entries.reserve(v.size());
        for (const auto& [key, element] : v.items()) out.entries.emplace_back(key, Codec<T>::decode(element));
        return out;
    }
    static Json encode(const OrderedObject<T>& v) {
        Json out = Json::object();
        for (const auto& [key, element] : v.entries) out[key] = Codec<T>::encode(element);
        return out;
    }
};

template <typename T>
struct Schema<OrderedObject<T>> {
    static Json describe() { return Json{{"kind", "map"}, {"values", schema<T>()}}; }
};

}  // namespace tamrik::record
