/*
 * Turns texts, lists and optional values into quoted, single-line strings for log records; the
 * list and option forms build on debug_quoted, so escaping happens in one place.
 */
#include "database_log_text.hpp"

#include <fmt/format.h>

namespace tamrik::database_service {

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                    out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(static_cast<unsigned char>(c)));
                else
                    out += c;
        }
    }
    out += '"';
    return out;
}

std::string debug_list(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i) out += ", ";
        out += debug_quoted(texts[i]);
    }
    out += ']';
    return out;
}

std::string debug_option(const std::optional<std::string>& text) {
    return text ? "Some(" + debug_quoted(*text) + ")" : "None";
}

// An empty list gives Some([]), distinct from an absent one.
std::string debug_option(const std::optional<std::vector<std::string>>& texts) {
    return texts ? "Some(" + debug_list(*texts) + ")" : "None";
}

}  // namespace tamrik::database_service
