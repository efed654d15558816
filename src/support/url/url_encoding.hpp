// The URL Standard's percent-encode sets, percent-encoding of UTF-8 bytes and percent-decoding.
#pragma once

#include <string>
#include <string_view>

namespace tamrik::url {

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_encode_set(unsigned char byte, EncodeSet set);
// Appends the byte to out, as "%XX" (upper-case hex) when it is in the set. Bytes of multi-byte UTF-8
// sequences are in every set.
void append_encoded(std::string& out, unsigned char byte, EncodeSet set);
void append_encoded(std::string& out, std::string_view bytes, EncodeSet set);
// "%XX" with two hex digits becomes the byte; any other '%' stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace tamrik::url
