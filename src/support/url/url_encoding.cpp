/*
 * Decides which bytes a URL part must escape, writes those as percent triplets and turns triplets
 * back into bytes. The wider sets test their own characters and then ask a narrower set, so a
 * character added to Query also reaches SpecialQuery, Path and Userinfo. Encoding and decoding go
 * byte by byte and do not check that the text is UTF-8.
 */
#include "support/url/url_encoding.hpp"

#include "support/text/hex_digit.hpp"

namespace tamrik::url {

bool in_encode_set(unsigned char c, EncodeSet set) {
    if (c < 0x20 || c > 0x7E) return true;  // the C0 control set, which every other set contains
    switch (set) {
        case EncodeSet::C0Control: return false;
        case EncodeSet::Fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case EncodeSet::Query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
        case EncodeSet::SpecialQuery: return c == '\'' || in_encode_set(c, EncodeSet::Query);
        case EncodeSet::Path:
            return c == '?' || c == '^' || c == '`' || c == '{' || c == '}' || in_encode_set(c, EncodeSet::Query);
        case EncodeSet::Userinfo:
            // The range from '[' to ']' also holds the backslash.
            return c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= ']') || c == '|' ||
                   in_encode_set(c, EncodeSet::Path);
    }
    return true;
}

void append_encoded(std::string& out, unsigned char byte, EncodeSet set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // '%' is in none of the sets, so existing escapes pass through: "%41" does not become "%2541".
    if (!in_encode_set(byte, set)) {
        out.push_back(static_cast<char>(byte));
        return;
    }
    out.push_back('%');
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0xF]);
}

void append_encoded(std::string& out, std::string_view bytes, EncodeSet set) {
    for (const char c : bytes) append_encoded(out, static_cast<unsigned char>(c), set);
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 && hex_digit_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2])));
            // Skips the two digits, so decoded output is not scanned again: "%2541" gives "%41".
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace tamrik::url
