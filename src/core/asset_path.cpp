#include "core/asset_path.hpp"

#include <algorithm>

#include "support/text/utf8.hpp"
#include "support/url/url_encoding.hpp"

namespace tamrik::asset_path {
namespace {

constexpr std::string_view kIndex = "index.html";

// A segment as a name in the bundle can hold it: a decoded "/" would join two segments into a path the
// page never wrote, and "."/".." would step out of the folder the address names.
bool is_name_segment(std::string_view segment) {
    return segment != "." && segment != ".." && segment.find('/') == std::string_view::npos &&
           segment.find('\0') == std::string_view::npos;
}

// Calls `each` with every "/"-separated segment of the text, empty ones included; stops at the first
// false and gives it.
template <typename Each>
bool every_segment(std::string_view text, Each each) {
    for (std::size_t start = 0;;) {
        const auto slash = text.find('/', start);
        if (!each(text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start)))
            return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

}  // namespace

std::optional<std::string> asset_key(std::string_view path) {
    path.remove_prefix(std::min(path.find_first_not_of('/'), path.size()));
    std::string key;
    key.reserve(path.size() + kIndex.size());
    const bool named = every_segment(path, [&key](std::string_view raw) {
        const std::string segment = url::percent_decode(raw);
        if (!is_name_segment(segment)) return false;
        key += segment;
        key += '/';
        return true;
    });
    if (!named) return std::nullopt;
    key.pop_back();  // the "/" after the last segment
    if (!utf8::is_valid(key)) return std::nullopt;
    if (key.empty() || key.back() == '/') key += kIndex;
    return key;
}

bool is_addressable(std::string_view key) {
    return !key.empty() && key.front() != '/' && key.back() != '/' && utf8::is_valid(key) &&
           every_segment(key, is_name_segment);
}

}  // namespace tamrik::asset_path
