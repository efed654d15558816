// A long JSON string written piece by piece, each piece's escapes as json::write_string_to writes them
// (the quotes around the whole written once, by the caller).
#pragma once

#include <string>
#include <string_view>

namespace tamrik::json {

// Appends the escaped characters of `text` without quotes: written_string_size(text) - 2 bytes. Pieces cut
// between two characters append the same text as the whole.
void write_string_content_to(std::string& out, std::string_view text);

}  // namespace tamrik::json
