// The computer's host name as text.
#pragma once

#include <optional>
#include <string>

namespace tamrik {

// gethostname up to its first NUL byte; none when the call fails or the name is not valid UTF-8.
std::optional<std::string> host_name();

}  // namespace tamrik
