// Unicode case mapping on UTF-8 text, with ICU's tables.
#pragma once

#include <string>
#include <string_view>

namespace tamrik::unicode {

// The full upper-case mapping of every character, without locale tailoring: one character may become
// several ("ß" -> "SS"), and the text may grow or shrink in bytes ("ı" -> "I").
std::string to_upper_full(std::string_view text);

}  // namespace tamrik::unicode
