// Code page 437, the character set of ZIP entry names that do not carry the UTF-8 flag.
#pragma once

#include <string>
#include <string_view>

namespace tamrik::cp437 {

// Every byte maps to one character: ASCII as itself, 0x80-0xFF to the IBM PC characters.
std::string to_utf8(std::string_view bytes);

}  // namespace tamrik::cp437
