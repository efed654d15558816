// A success envelope whose data is a list, written element by element into the envelope's text: the JSON
// tree of a long list (the files of a folder tree) is never built whole, which would cost several times
// the text it makes.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/types.hpp"
#include "support/json/json.hpp"
#include "support/json/record.hpp"
#include "support/memory/large_text.hpp"

namespace tamrik {

// The envelope's text with its list written one element at a time, for lists that are not held whole
// (the files of a tree, as the walk finds them).
class ListReply {
public:
    ListReply() : text_(ApiResponse::success_head(0)) { text_ += '['; }

    template <typename T>
    void add(const T& item) {
        element_.clear();
        json::write_to(element_, record::encode(item));
        // Room for the comma, and for the envelope's tail at the end.
        large_text::make_room(text_, element_.size() + 128);
        if (text_.back() != '[') text_ += ',';  // no element's text ends with "["
        text_ += element_;
    }

    ApiResponse finish() && {
        text_ += ']';
        return ApiResponse::success_envelope_text(std::move(text_));
    }

private:
    std::string text_;
    std::string element_;
};

template <typename T>
ApiResponse success_list(const std::vector<T>& items) {
    ListReply list;
    for (const auto& item : items) list.add(item);
    return std::move(list).finish();
}

}  // namespace tamrik
