// UTF-8 checks and the lossy conversion of system bytes (names, paths, output) into text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tamrik::utf8 {

bool is_valid(std::string_view bytes);
// Appends the code point's UTF-8 bytes (one to four; the caller gives a scalar value).
void append(std::string& text, char32_t code_point);
// Each maximal invalid sequence becomes U+FFFD, as the common lossy decoders do.
std::string lossy(std::string_view bytes);
// Length of the valid sequence starting at bytes[0], or 0 when none starts there.
std::size_t sequence_length(std::string_view bytes);

// The first fault of a strict decoding: where the valid prefix ends and how long the bad sequence is
// (none when the text ends inside a sequence that could still have become valid).
struct Fault {
    std::size_t valid_up_to = 0;
    std::optional<std::size_t> error_length;
};
std::optional<Fault> first_fault(std::string_view bytes);
// "invalid utf-8 sequence of N bytes from index K" or "incomplete utf-8 byte sequence from index K".
std::string fault_text(const Fault& fault);

}  // namespace tamrik::utf8
