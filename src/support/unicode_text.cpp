/*
 * Classifies, trims and splits UTF-8 text by whole code points, and upper-cases it through ICU.
 * Trimming and splitting walk the text with decoding helpers that move an index, and they return
 * views into the caller's text, which must outlive them. Malformed bytes decode to a negative
 * value, which counts as not white, so they stay in the result.
 */
#include "support/unicode_text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace tamrik::unicode {
namespace {

// Decodes the code point at text[at], advancing at; an invalid sequence gives a negative value.
UChar32 next_code_point(std::string_view text, std::size_t& at) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    auto i = static_cast<std::int32_t>(at);
    UChar32 c = 0;
    // U8_NEXT moves i by at least one byte even on a bad sequence, so the loops below cannot
    // stall.
    U8_NEXT(bytes, i, length, c);
    at = static_cast<std::size_t>(i);
    return c;
}

// Decodes the code point that ends at text[at - 1], moving at back to its start.
UChar32 previous_code_point(std::string_view text, std::size_t& at) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    auto i = static_cast<std::int32_t>(at);
    UChar32 c = 0;
    U8_PREV(bytes, 0, i, c);
    at = static_cast<std::size_t>(i);
    return c;
}

bool white_at(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

}  // namespace

bool is_white_space(char32_t code_point) { return white_at(static_cast<UChar32>(code_point)); }

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!white_at(next_code_point(text, next))) break;
        begin = next;
    }
    std::size_t end = text.size();
    // For all-white text begin is already at the end, so this loop is skipped and the view is
    // empty.
    while (end > begin) {
        std::size_t previous = end;
        if (!white_at(previous_code_point(text, previous))) break;
        end = previous;
    }
    return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    std::size_t word_start = std::string_view::npos;
    while (at < text.size()) {
        std::size_t next = at;
        bool white = white_at(next_code_point(text, next));
        // In "a  b" the first space closes "a" and the second finds no open word, so no empty
        // piece is pushed.
        if (white && word_start != std::string_view::npos) {
            words.push_back(text.substr(word_start, at - word_start));
            word_start = std::string_view::npos;
        } else if (!white && word_start == std::string_view::npos) {
            word_start = at;
        }
        at = next;
    }
    if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
    return words;
}

std::string to_upper_full(std::string_view text) {
    // Invalid UTF-8 comes back as U+FFFD. The root locale keeps the process's default locale out
    // of the result, as Turkish would map "i" differently.
    auto upper = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    upper.toUpper(icu::Locale::getRoot());
    std::string out;
    upper.toUTF8String(out);
    return out;
}

}  // namespace tamrik::unicode
