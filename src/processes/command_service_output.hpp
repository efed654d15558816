// How child output becomes text: the lossy UTF-8 decoding, the text of a run's captured output, and
// the output modes of spawned programs (lossy UTF-8, raw bytes, or an encoding of the WHATWG labels).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "support/expected.hpp"
#include "support/text/text_encoding.hpp"

namespace tamrik::command_service {

// Each maximal ill-formed UTF-8 sequence becomes one U+FFFD.
std::string decode_output_lossy(std::string_view bytes);

// The text of the output bytes a run has captured so far: their lossy decoding; the bytes stay.
inline std::string take_output_text(std::string_view bytes) { return decode_output_lossy(bytes); }

struct LossyMode {};
struct RawMode {};
using OutputMode = std::variant<LossyMode, RawMode, text_encoding::Encoding>;

// Absent: lossy; exactly "raw": raw; otherwise a WHATWG label, or "Unknown encoding '{label}'".
Result<OutputMode> parse_output_mode(const std::optional<std::string>& encoding);

// One line decoded on its own: the encoding's own byte order mark dropped, faults as U+FFFD.
std::string decode_with_encoding(text_encoding::Encoding encoding, std::string_view bytes);

}  // namespace tamrik::command_service
