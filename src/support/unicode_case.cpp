/*
 * Upper-cases UTF-8 text by converting it to UTF-16, applying the root locale's full mapping
 * there, and converting the result back.
 */
#include "support/unicode_case.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace tamrik::unicode {

std::string to_upper_full(std::string_view text) {
    auto upper = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    upper.toUpper(icu::Locale::getRoot());
    std::string out;
    upper.toUTF8String(out);
    return out;
}

}  // namespace tamrik::unicode
