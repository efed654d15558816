// Base64 of RFC 4648, standard alphabet with "=" padding. Decoding is strict: no white space, exact
// padding, zero trailing bits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamrik::base64 {

std::string encode(std::string_view bytes);
// Writes the encoding of the bytes, encoded_length(bytes.size()) symbols, at `out`. Uses the processor's
// vector unit where it has one.
void encode_to(std::string_view bytes, char* out);
// The same, one group of three bytes at a time: the reference the vector encoder is held to.
void encode_plain(const unsigned char* bytes, std::size_t size, char* out);
// Appends the encoding of the bytes. Pieces whose lengths are multiples of 3 (all but the last) append
// to the same text as the whole would.
void encode_append(std::string& out, std::string_view bytes);
constexpr std::size_t encoded_length(std::size_t bytes) { return (bytes + 2) / 3 * 4; }
inline std::string encode(const std::vector<std::uint8_t>& bytes) {
    return encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The decoded bytes, or none with a description of the first fault in *error
// ("Invalid symbol 32, offset 4.", "Invalid padding", "Invalid last symbol 66, offset 3.", "Invalid input length.").
std::optional<std::string> decode(std::string_view text, std::string* error = nullptr);

}  // namespace tamrik::base64
