// Unicode case mapping on UTF-8 text with ICU's tables: the full mappings without a locale (so "İ", final
// sigma and "ß" follow the standard rules).
#pragma once

#include <string>
#include <string_view>

namespace tamrik::unicode_case {

// The text must be UTF-8; invalid sequences are replaced by U+FFFD first.
std::string to_lower(std::string_view text);

// The full upper-case mapping of every character: one character may become several ("ß" -> "SS"), and the
// text may grow or shrink in bytes ("ı" -> "I").
std::string to_upper_full(std::string_view text);

}  // namespace tamrik::unicode_case
