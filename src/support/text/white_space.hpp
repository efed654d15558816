// Unicode White_Space (the property of the Unicode Character Database) on UTF-8 text.
#pragma once

#include <string_view>
#include <vector>

namespace tamrik::white_space {

bool is_white_space(char32_t code_point);
// The text without leading and trailing White_Space characters.
std::string_view trim(std::string_view text);
// The non-empty runs of the text between White_Space characters, in order.
std::vector<std::string_view> split(std::string_view text);

}  // namespace tamrik::white_space
