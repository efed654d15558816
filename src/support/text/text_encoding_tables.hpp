// The code-point tables behind the decoders of text_encoding: one table per single-byte encoding (its
// bytes 0x80 to 0xFF) and the pointer indexes of the multi-byte encodings, each read once from ICU's
// converter for that encoding and then corrected where ICU's table is not the standard's index. An entry
// of 0 means that the byte or pointer has no code point.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "support/text/text_encoding.hpp"

namespace tamrik::text_encoding::tables {

using HighHalf = std::array<char32_t, 128>;

// The code points of the bytes 0x80..0xFF of a single-byte encoding (ISO-8859-*, windows-*, KOI8-*, IBM866,
// macintosh, x-mac-cyrillic).
const HighHalf& single_byte(Encoding encoding);

// gb18030 two-byte pointers: (lead - 0x81) * 190 + (trail - (trail < 0x7F ? 0x40 : 0x41)).
const std::vector<char32_t>& gb18030();
// gb18030 four-byte sequences, by the standard's pointer (the ranges of the standard's index).
char32_t gb18030_ranges(std::uint32_t pointer);
// Big5 pointers: (lead - 0x81) * 157 + (trail - (trail < 0x7F ? 0x40 : 0x62)).
const std::vector<char32_t>& big5();
// JIS X 0208 with the Windows extensions: (lead - 0x81 or 0xC1) * 188 + trail offset, as Shift_JIS counts.
const std::vector<char32_t>& jis0208();
// JIS X 0212 rows and cells: (row byte - 0xA1) * 94 + (cell byte - 0xA1).
const std::vector<char32_t>& jis0212();
// EUC-KR (the Windows Unified Hangul Code): (lead - 0x81) * 190 + (trail - 0x41).
const std::vector<char32_t>& euc_kr();

}  // namespace tamrik::text_encoding::tables
