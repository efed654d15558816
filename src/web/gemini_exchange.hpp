// One call of a Gemini model's generateContent method, shared by every Gemini command. The key travels
// in the "x-goog-api-key" header, never in the URL (a URL ends up in logs and proxies), and the model
// name is percent-encoded as one path segment, so that it cannot reach another path or the query.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/expected.hpp"
#include "support/json/json.hpp"

namespace tamrik::gemini_service {

// The URL of a model's generateContent method on the configured origin.
std::string generate_content_url(std::string_view model);

struct GeminiReply {
    std::uint16_t status = 0;
    // The body as text (decoded by the charset of its Content-Type, UTF-8 when none is named), read as it
    // came into one string held to the body limit; none when the answer broke off or passed the limit
    // while its body was read, read_fault then saying why.
    std::optional<std::string> body;
    std::string read_fault;

    bool ok() const { return status >= 200 && status <= 299; }
};

// Posts the compact JSON body. The failure is the HTTP client's text when no answer arrived at all.
Result<GeminiReply> post_generate_content(std::string_view model, const std::string& key, std::string body);

// The text of a 2xx answer. Another status fails with format_gemini_api_error of its body (for a body
// that could not be read, the reason why, or "Unknown error" when none is known), after the error line
// "{what} failed with status {status}: {body}", the body cut to its excerpt; a 2xx body that could not be
// read fails with "Failed to read response: {e}".
Result<std::string> answer_text(GeminiReply reply, std::string_view what);

// The four harm categories of a request, each with the given threshold.
Json safety_settings(std::string_view threshold);

}  // namespace tamrik::gemini_service
