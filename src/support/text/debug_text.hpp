// Texts in the debug notation that log lines show arguments in: "quoted" with escapes, None / Some(...).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamrik::debug_text {

// "text" with \" \\ \n \r \t \0 escaped and other control characters as \u{hex}.
std::string quoted(std::string_view text);
// A body as a log line or a failure may quote it: the text as it stands, or when it is longer its first
// bytes and its size, so that a large answer never goes whole into a line.
std::string excerpt(std::string_view text);
// ["a", "b"]
std::string list(const std::vector<std::string>& texts);
// None, or Some("text").
std::string optional_text(const std::optional<std::string>& text);
// None, or Some(["a", "b"]).
std::string optional_text_list(const std::optional<std::vector<std::string>>& texts);

}  // namespace tamrik::debug_text
