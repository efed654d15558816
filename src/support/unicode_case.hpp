// Unicode lower-casing, the full mapping without a locale (so "İ" and final sigma follow the standard rules).
#pragma once

#include <string>
#include <string_view>

namespace tamrik::unicode_case {

// The text must be UTF-8; invalid sequences are replaced by U+FFFD first.
std::string to_lower(std::string_view text);

}  // namespace tamrik::unicode_case
