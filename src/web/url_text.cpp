/*
 * Both encoders copy a byte that is on their own allowed list and send the rest through one shared
 * escaper, working on single bytes, so each byte of a multi-byte UTF-8 character is escaped
 * separately.
 */
#include "web/url_text.hpp"

namespace tamrik::url_text {
namespace {

// Setting bit 0x20 folds capitals onto small letters: 'Q' (0x51) becomes 'q' (0x71).
bool is_alnum(unsigned char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

void append_escaped(std::string& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

}  // namespace

std::string form_encode(std::string_view text) {
    std::string out;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (is_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') out += ch;
        else if (c == ' ') out += '+';
        else append_escaped(out, c);
    }
    return out;
}

std::string form_query(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    for (const auto& [key, value] : pairs) {
        // A pair always adds at least "=", so even an empty first key gets its "&" after it.
        if (!out.empty()) out += '&';
        out += form_encode(key);
        out += '=';
        out += form_encode(value);
    }
    return out;
}

std::string path_segment(std::string_view text) {
    std::string out;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') out += ch;
        else append_escaped(out, c);
    }
    return out;
}

}  // namespace tamrik::url_text
