// HTTP status codes as the shell writes them in messages: the code, a blank and the registered reason
// phrase ("404 Not Found"), or "<unknown status code>" for a code without one. One table for every module.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamrik::http_status {

inline constexpr std::string_view kUnknownStatus = "<unknown status code>";

// The registered reason phrase of the code, none for an unregistered one.
std::optional<std::string_view> reason_phrase(std::uint16_t code);
// "404 Not Found", "599 <unknown status code>".
std::string status_text(std::uint16_t code);

}  // namespace tamrik::http_status
