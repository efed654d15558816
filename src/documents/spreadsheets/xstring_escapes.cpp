/*
 * Translates in both directions between plain UTF-8 text and the _xHHHH_ escapes of spreadsheet
 * strings. One matcher decides what counts as an escape, and both the decoder and the encoder ask
 * it, so text the encoder has written decodes back to what it was.
 */
#include "documents/spreadsheets/xstring_escapes.hpp"

#include <fmt/format.h>

#include "support/text/hex_digit.hpp"
#include "support/text/text_encoding.hpp"

namespace tamrik::spreadsheet_service {

// `at` must not exceed text.size(), or the unsigned subtraction wraps round; at == size is fine
// and finds nothing.
std::optional<std::uint16_t> xstring_escape(std::string_view text, std::size_t at) {
    constexpr std::size_t kLength = 7;
    if (text.size() - at < kLength || text.compare(at, 2, "_x") != 0 || text[at + kLength - 1] != '_') return std::nullopt;
    std::uint16_t unit = 0;
    for (std::size_t i = at + 2; i < at + kLength - 1; ++i) {
        const int digit = hex_digit_value(static_cast<unsigned char>(text[i]));
        if (digit < 0) return std::nullopt;
        unit = static_cast<std::uint16_t>(unit << 4 | digit);
    }
    return unit;
}

void decode_xstring_escapes(std::string& text, std::size_t from) {
    if (text.find("_x", from) == std::string::npos) return;
    // Only the text from `from` on is decoded and replaced: a string of many runs costs each run once.
    std::string out;
    out.reserve(text.size() - from);
    for (std::size_t i = from; i < text.size();) {
        // Surrogates only make a character when decoded together: "_xD83D__xDE00_" gathers the
        // bytes 3D D8 00 DE, which decode to the single U+1F600.
        std::string units;  // the code units of escapes in a row, as UTF-16LE
        for (auto unit = xstring_escape(text, i); unit; unit = xstring_escape(text, i)) {
            units += static_cast<char>(*unit & 0xFF);
            units += static_cast<char>(*unit >> 8);
            i += 7;
        }
        if (units.empty()) out += text[i++];
        else out += text_encoding::decode(text_encoding::Encoding::Utf16Le, units);
    }
    text.resize(from);
    text += out;
}

std::string xstring_escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 && c != '\t' && c != '\n') {
            out += fmt::format("_x{:04X}_", c);
        } else if (text.compare(i, 3, "\xEF\xBF\xBE") == 0 || text.compare(i, 3, "\xEF\xBF\xBF") == 0) {
            out += text[i + 2] == '\xBE' ? "_xFFFE_" : "_xFFFF_";  // U+FFFE, U+FFFF
            i += 2;
        } else if (c == '_' && xstring_escape(text, i)) {
            // Only the underscore is replaced and the rest is copied by later turns: "_x0041_"
            // becomes "_x005F_x0041_", whose first seven characters decode to "_" and leave
            // "x0041_" as it stands.
            out += "_x005F_";
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace tamrik::spreadsheet_service
