// A success envelope whose data is a list, written element by element into the envelope's text: the JSON
// tree of a long list (the files of a folder tree) is never built whole, which would cost several times
// the text it makes.
#pragma once

#include <string>
#include <vector>

#include "core/types.hpp"
#include "support/json.hpp"
#include "support/large_text.hpp"
#include "support/record.hpp"

namespace tamrik {

template <typename T>
ApiResponse success_list(const std::vector<T>& items) {
    std::string text = ApiResponse::success_head(0);
    text += '[';
    std::string element;
    for (const auto& item : items) {
        element.clear();
        json::write_to(element, record::encode(item));
        // Room for the comma, and for the envelope's tail at the end.
        large_text::make_room(text, element.size() + 128);
        if (text.back() != '[') text += ',';  // no element's text ends with "["
        text += element;
    }
    text += ']';
    return ApiResponse::success_envelope_text(std::move(text));
}

}  // namespace tamrik
