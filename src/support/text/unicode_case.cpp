/*
 * Maps text to lower or upper case by one of two routes. Pure ASCII is changed byte by byte in a
 * copy; other text is first made valid UTF-8 by utf8::lossy, then widened to UTF-16 for ICU and
 * narrowed back.
 */
#include "support/text/unicode_case.hpp"

#include <algorithm>
#include <cstdint>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "support/text/utf8.hpp"

namespace tamrik::unicode_case {
namespace {

// The cast matters where char is signed: a byte from 0x80 up would be negative there and pass as
// ASCII.
bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

icu::UnicodeString wide(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::string narrow(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

std::string to_lower(std::string_view text) {
    // Most texts are ASCII; they need no trip through UTF-16.
    if (is_ascii(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    auto mapped = wide(utf8::lossy(text));
    // The root locale keeps the result independent of the process's default locale; under a
    // Turkish one "I" would not become "i".
    mapped.toLower(icu::Locale::getRoot());
    return narrow(mapped);
}

std::string to_upper_full(std::string_view text) {
    if (is_ascii(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return out;
    }
    auto mapped = wide(utf8::lossy(text));
    mapped.toUpper(icu::Locale::getRoot());
    return narrow(mapped);
}

}  // namespace tamrik::unicode_case
