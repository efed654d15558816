// Operating-system error texts in the one form the shell uses: the system's description followed by
// " (os error N)".
#pragma once

#include <string>
#include <system_error>

namespace tamrik {

std::string os_error_text(int error_number);
inline std::string os_error_text(const std::error_code& code) { return os_error_text(code.value()); }
// The calling thread's errno.
std::string last_os_error_text();

}  // namespace tamrik
