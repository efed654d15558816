#include "support/text/debug_text.hpp"

#include <fmt/format.h>

#include "support/text/utf8.hpp"

namespace tamrik::debug_text {

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"': out += "\\\""; ++i; continue;
            case '\\': out += "\\\\"; ++i; continue;
            case '\n': out += "\\n"; ++i; continue;
            case '\r': out += "\\r"; ++i; continue;
            case '\t': out += "\\t"; ++i; continue;
            case '\0': out += "\\0"; ++i; continue;
            default: break;
        }
        if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\u{{{:x}}}", c);
            ++i;
            continue;
        }
        // C1 controls, U+0080 to U+009F, are written as C2 80 to C2 9F.
        if (c == 0xC2 && i + 1 < text.size()) {
            unsigned char next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                out += fmt::format("\\u{{{:x}}}", next);
                i += 2;
                continue;
            }
        }
        out += static_cast<char>(c);
        ++i;
    }
    out += '"';
    return out;
}

// quoted() is called by its full name here and below: with <iomanip> in sight (<filesystem> includes it),
// a std::string argument would find std::quoted by argument-dependent lookup.
std::string optional_text(const std::optional<std::string>& text) {
    return text ? fmt::format("Some({})", debug_text::quoted(*text)) : "None";
}

std::string excerpt(std::string_view text) {
    constexpr std::size_t kShown = 200;
    if (text.size() <= kShown) return std::string(text);
    // Not inside a UTF-8 sequence: back to the start of the character at the cut.
    std::size_t cut = kShown;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut)) + "... (" + std::to_string(text.size()) + " bytes)";
}

std::string list(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += ", ";
        out += debug_text::quoted(texts[i]);
    }
    out += ']';
    return out;
}

std::string optional_text_list(const std::optional<std::vector<std::string>>& texts) {
    return texts ? fmt::format("Some({})", list(*texts)) : "None";
}

}  // namespace tamrik::debug_text
