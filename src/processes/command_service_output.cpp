/*
 * Turns child output bytes into text, either as lossy UTF-8 or by a named encoding, and maps a
 * requested label to one of the output modes.
 */
#include "processes/command_service_output.hpp"

#include <fmt/format.h>

#include "support/text/utf8.hpp"

namespace tamrik::command_service {

std::string decode_output_lossy(std::string_view bytes) { return utf8::lossy(bytes); }

Result<OutputMode> parse_output_mode(const std::optional<std::string>& encoding) {
    if (!encoding) return OutputMode(LossyMode{});
    if (*encoding == "raw") return OutputMode(RawMode{});
    // An empty label or "RAW" also reaches this lookup.
    if (auto found = text_encoding::find_encoding(*encoding)) return OutputMode(*found);
    return Failure{fmt::format("Unknown encoding '{}'", *encoding)};
}

std::string decode_with_encoding(text_encoding::Encoding encoding, std::string_view bytes) {
    // The mark goes before decoding, which could otherwise leave U+FEFF in the text.
    return text_encoding::decode(encoding, text_encoding::without_own_bom(encoding, bytes));
}

}  // namespace tamrik::command_service
