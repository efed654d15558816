// How the builder commands show the page's values in their log records: texts in double quotes with
// escapes, lists in square brackets, and absent values as None, present ones as Some(...).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamrik::database_service {

// "text" with double quote, backslash and control characters escaped by a backslash.
std::string debug_quoted(std::string_view text);
// ["a", "b"]
std::string debug_list(const std::vector<std::string>& texts);
// None, or Some("text")
std::string debug_option(const std::optional<std::string>& text);
// None, or Some(["a", "b"])
std::string debug_option(const std::optional<std::vector<std::string>>& texts);

}  // namespace tamrik::database_service
