#include "support/io/os_error.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace tamrik {

std::string os_error_text(int error_number) {
    char buffer[256];
    // The GNU strerror_r returns the message, which may or may not be the buffer.
    const char* text = strerror_r(error_number, buffer, sizeof buffer);
    return fmt::format("{} (os error {})", text, error_number);
}

std::string last_os_error_text() { return os_error_text(errno); }

}  // namespace tamrik
