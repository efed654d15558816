// Unicode case mapping of UTF-8 text (full mappings, no locale), as the standard lower-casing of text.
#pragma once

#include <string>
#include <string_view>

namespace tamrik::unicode_case {

std::string to_lower(std::string_view text);

}  // namespace tamrik::unicode_case
