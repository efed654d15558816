// The answer of http_request, written as JSON text straight into the envelope and held to the largest
// answer as it is written. A body within the body limit may still grow several-fold as text (a control
// byte is written "\u0001", each byte that is not UTF-8 becomes U+FFFD), so each part of the text, a
// text body piece by piece, is charged before it is written, and the first part that would pass the limit
// ends the writing. The body is never copied whole on the way.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/types.hpp"
#include "support/expected.hpp"
#include "web/answer_text.hpp"

namespace tamrik::http_answer {

// The most bytes of JSON text http_request answers with (its data: status, headers, body and is_binary).
inline constexpr std::uint64_t kLargestAnswer = answer_text::kLargestAnswer;

struct Parts {
    std::uint16_t status = 0;
    const std::map<std::string, std::string>& headers;
    std::string_view body;  // the bytes as they arrived, decoded from their coding
    bool is_binary = false;  // the body goes as Base64; otherwise as UTF-8 text, faults made U+FFFD
};

// The refusal of an answer that would pass `limit` bytes of JSON text.
std::string too_large(std::uint64_t limit);

// The success envelope whose data is {status, headers, body, is_binary}, or too_large(limit) when that
// data would come to more than `limit` bytes of JSON text.
Result<ApiResponse> write(const Parts& parts, std::uint64_t limit = kLargestAnswer);

}  // namespace tamrik::http_answer
