#include "web/http_answer.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "support/json/json.hpp"
#include "support/text/base64.hpp"
#include "web/answer_text.hpp"

namespace tamrik::http_answer {
namespace {

// The data in the field order of HttpResponseData; false when it would pass the limit.
bool write_data(answer_text::Writer& out, const Parts& parts) {
    if (!out.literal(fmt::format(R"({{"status":{},"headers":{{)", parts.status))) return false;
    bool first = true;
    for (const auto& [name, value] : parts.headers) {
        if (!(out.literal(first ? "" : ",") && out.string(name) && out.literal(":") && out.string(value))) return false;
        first = false;
    }
    if (!out.literal(R"(},"body":)")) return false;
    if (!(parts.is_binary ? out.base64_string(parts.body) : out.lossy_string(parts.body))) return false;
    return out.literal(parts.is_binary ? R"(,"is_binary":true})" : R"(,"is_binary":false})");
}

// The most bytes write_data can write for the parts: a body's text is at most six times its bytes (a
// byte that is not UTF-8 makes three bytes of text, each escaped at most as a control byte is).
std::uint64_t most_written(const Parts& parts) {
    constexpr std::uint64_t kFields = 64;  // the keys, the status, the braces and the quotes
    std::uint64_t bytes = kFields;
    for (const auto& [name, value] : parts.headers) bytes += json::written_string_size(name) + json::written_string_size(value) + 2;
    return bytes + (parts.is_binary ? base64::encoded_length(parts.body.size()) : answer_text::kMostPerTextByte * parts.body.size());
}

}  // namespace

std::string too_large(std::uint64_t limit) { return answer_text::too_large(limit, "http_request"); }

Result<ApiResponse> write(const Parts& parts, std::uint64_t limit) {
    // Room for the most the data can come to, up to the limit, taken once: the text never moves as it
    // grows.
    return answer_text::envelope(most_written(parts), limit, "http_request",
                                 [&](answer_text::Writer& out) { return write_data(out, parts); });
}

}  // namespace tamrik::http_answer
