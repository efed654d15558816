// Unicode case and white space on UTF-8 text, with ICU's tables: the White_Space property and the full
// (locale-independent) upper-case mapping, under which one character may become several ("ß" -> "SS").
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tamrik::unicode {

// True for a code point with the Unicode White_Space property.
bool is_white_space(char32_t code_point);

// The text without White_Space characters at both ends. Invalid UTF-8 is left as it is.
std::string_view trim_white_space(std::string_view text);

// The non-empty runs of the text between White_Space characters, in order.
std::vector<std::string_view> split_white_space(std::string_view text);

// The full upper-case mapping of every character, without locale tailoring.
std::string to_upper_full(std::string_view text);

}  // namespace tamrik::unicode
