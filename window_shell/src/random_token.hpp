#pragma once

#include <string>

namespace window_shell {

// 32 bytes from the kernel's CSPRNG as 64 lower-case hex digits; aborts when the kernel cannot give them,
// since a guessable token would open the command bridge to any frame.
std::string random_token();

}  // namespace window_shell
