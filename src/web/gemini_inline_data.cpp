/*
 * Sends a prompt and one piece of Base64 media in a single request and reduces the answer to a
 * cleaned text with token counts. The body is built here, while the key, the model, the posting,
 * the status check and the final text check are those of text generation. Failures come back as
 * text and are not logged here, which leaves that to the caller.
 */
#include "web/gemini_inline_data.hpp"
#include "support/text/debug_text.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/logging.hpp"
#include "web/gemini_exchange.hpp"
#include "web/gemini_request.hpp"
#include "web/gemini_service_text.hpp"

namespace tamrik::gemini_service {
namespace {

std::shared_ptr<spdlog::logger> logger() {
    static const auto log = logging::target("gemini_service");
    return log;
}

// The API spells the keys of inline data with underscores here, unlike the rest of the body.
std::string inline_data_body(std::string_view prompt, std::string_view mime_type, std::string_view data,
                             const std::optional<std::string>& system_instruction, float temperature,
                             std::uint32_t max_tokens) {
    Json parts = Json::array({Json{{"text", prompt}}, Json{{"inline_data", {{"mime_type", mime_type}, {"data", data}}}}});
    // A small token limit is raised, not refused: 500 becomes 2000, while 8192 stays as it is.
    Json body = {{"contents", Json::array({Json{{"parts", std::move(parts)}}})},
                 {"generationConfig", generation_config(temperature, std::max(max_tokens, kInlineDataMinTokens))},
                 {"safetySettings", safety_settings("BLOCK_NONE")}};
    // An empty instruction counts as none, and the member is then left out of the body altogether.
    if (system_instruction && !system_instruction->empty())
        body["systemInstruction"] = {{"parts", Json::array({Json{{"text", *system_instruction}}})}};
    return json::write(body);
}

// The answer read from its text, which is gone once it is read: the answer's own strings hold the rest.
Result<GeminiApiResponse> read_answer(std::string text) {
    logger()->debug("Gemini inline-data response: {}", debug_text::excerpt(text));
    auto answer = read_gemini_response(text);
    // Here the reader's message and the excerpt are part of the failure text itself, so they reach
    // the caller.
    if (!answer) return Failure{fmt::format("Failed to parse response: {}. Raw response: {}", answer.error().text,
                                              debug_text::excerpt(text))};
    return answer;
}

}  // namespace

Result<GeminiResult> send_inline_data_request(std::string_view prompt, std::string_view mime_type, std::string_view data,
                                              const std::optional<std::string>& system_instruction, float temperature,
                                              std::uint32_t max_tokens) {
    // Looked up before the body is built, so that a missing key ends the call before the media is
    // copied into JSON.
    auto key = get_gemini_api_key();
    if (!key) return std::move(key).error();
    const std::string model = get_gemini_text_model();

    auto reply = post_generate_content(
        model, *key, inline_data_body(prompt, mime_type, data, system_instruction, temperature, max_tokens));
    if (!reply) return Failure{fmt::format("Request failed: {}", reply.error().text)};
    auto answered = answer_text(std::move(*reply), "Gemini inline-data request");
    if (!answered) return std::move(answered).error();
    auto answer = read_answer(std::move(*answered));
    if (!answer) return std::move(answer).error();
    if (answer->candidates.empty()) return Failure{no_answer_message(std::nullopt)};
    GeminiCandidate& first = answer->candidates.front();
    std::string first_text;
    // Each test guards the next access. A text in a later part is not looked at: when the first
    // part has none, first_text stays empty and goes to the check below like an empty answer.
    if (first.content.parts && !first.content.parts->empty() && first.content.parts->front().text)
        first_text = std::move(*first.content.parts->front().text);
    // The false says that no function calls were found; this request declares no tools.
    auto checked = answer_or_error(std::move(first_text), false, first.finishReason);
    if (!checked) return std::move(checked).error();

    GeminiResult result;
    result.text = clean_markdown_fences(std::move(*checked));
    result.usage = usage_of(answer->usageMetadata);
    return result;
}

}  // namespace tamrik::gemini_service
