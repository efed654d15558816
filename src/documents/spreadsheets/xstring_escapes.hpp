// The escapes of the OOXML string type, in which shared and inline strings are written: a character that
// XML 1.0 cannot carry is written _xHHHH_, the hexadecimal digits of its UTF-16 code unit, and an underscore
// that would start such an escape is written _x005F_.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamrik::spreadsheet_service {

// The UTF-16 code unit of an _xHHHH_ escape at `at`, when one stands there.
std::optional<std::uint16_t> xstring_escape(std::string_view text, std::size_t at);

// Decodes the escapes of `text` from `from` on; a character beyond the first plane comes as two escapes in
// a row, its surrogates, and a lone surrogate becomes U+FFFD.
void decode_xstring_escapes(std::string& text, std::size_t from);

// The text (UTF-8) as the string type writes it, so that a reader gives back exactly the text: the C0
// controls but tab and line feed (a carriage return too, which XML reads as a line feed), U+FFFE and U+FFFF
// escaped, and every underscore that would read as the start of an escape.
std::string xstring_escaped(std::string_view text);

}  // namespace tamrik::spreadsheet_service
