// UTF-8 checks and the lossy conversion of system bytes (names, paths, output) into text.
#pragma once

#include <string>
#include <string_view>

namespace tamrik::utf8 {

bool is_valid(std::string_view bytes);
// Each maximal invalid sequence becomes U+FFFD, as the common lossy decoders do.
std::string lossy(std::string_view bytes);
// Length of the valid sequence starting at bytes[0], or 0 when none starts there.
std::size_t sequence_length(std::string_view bytes);

}  // namespace tamrik::utf8
