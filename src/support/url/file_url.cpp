#include "support/url/file_url.hpp"

#include <string_view>

#include <fmt/format.h>

namespace tamrik {
namespace {

// The URL Standard's path percent-encode set (controls, space, non-ASCII and " # < > ? ` { }), with "%"
// as well: a name holding "%41" must not come back as "A".
bool needs_escape(unsigned char c) {
    return c <= 0x20 || c >= 0x7F || std::string_view("\"#<>?`{}%").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::optional<std::string> file_url(const std::string& path) {
    if (path.empty() || path.front() != '/') return std::nullopt;
    std::string url = "file://";
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (needs_escape(byte)) url += fmt::format("%{:02X}", byte);
        else url += c;
    }
    return url;
}

}  // namespace tamrik
