/*
 * Carries a text request through to the command's answer. The key, contents, body and model are
 * gathered first, then one post is made, and its reply passes through a status check, the JSON
 * reader and the choice of the first candidate. Each of these stages returns a Result, and the
 * first failure ends the run with its text. What remains is checked, cleaned of Markdown fences
 * and joined with the token counts. gemini_generate adds the logging around this and writes the
 * envelope through result_answer.
 */
#include "web/gemini_generation.hpp"
#include "support/text/debug_text.hpp"

#include <fmt/format.h>

#include "core/logging.hpp"
#include "secrets/keyring_service_settings.hpp"
#include "support/text/white_space.hpp"
#include "web/answer_text.hpp"
#include "web/gemini_exchange.hpp"
#include "web/gemini_service_text.hpp"
#include "web/gemini_signatures.hpp"

namespace tamrik::gemini_service {
namespace {

constexpr std::string_view kUnexpectedResponse = "Unexpected response from AI service. Please try again.";

std::shared_ptr<spdlog::logger> logger() {
    // Looked up on the first call rather than while the program loads, then kept for the later
    // ones.
    static const auto log = logging::target("gemini_service");
    return log;
}

// The answer of the first candidate: the last non-empty text and every function call, whose signatures
// are remembered for the page's next turn.
struct Answer {
    std::string text;
    std::vector<GeminiFunctionCall> calls;
};

// The parts are given up: their texts and arguments move into the answer.
Answer read_parts(GeminiCandidate& candidate) {
    Answer answer;
    // A candidate without parts gives an empty answer, not a failure; answer_or_error judges it
    // later together with the finish reason.
    if (!candidate.content.parts) return answer;
    for (auto& part : *candidate.content.parts) {
        if (part.functionCall) {
            // This must come before the push below, which moves the name and the arguments out of
            // the part.
            if (part.thoughtSignature)
                remember_thought_signature(part.functionCall->name, part.functionCall->args, *part.thoughtSignature);
            answer.calls.push_back({std::move(part.functionCall->name), std::move(part.functionCall->args)});
        }
        // A later text replaces an earlier one, and an empty text replaces nothing: the parts "a",
        // "b", "" give "b".
        if (part.text && !part.text->empty()) answer.text = std::move(*part.text);
    }
    return answer;
}

// The answer read from its text, which is gone once it is read: the answer's own strings hold the rest.
Result<GeminiApiResponse> read_answer(std::string text) {
    logger()->debug("Gemini text API response: {}", debug_text::excerpt(text));
    auto answer = read_gemini_response(text);
    if (!answer) {
        // The reader took only a view, so text is still whole for the excerpt. The details stay in
        // the log; the caller gets the general sentence.
        logger()->error("Failed to parse Gemini response as JSON: {}. Raw response: {}", answer.error().text,
                        debug_text::excerpt(text));
        return Failure{std::string(kUnexpectedResponse)};
    }
    return answer;
}

}  // namespace

std::string get_gemini_text_model() {
    ApiResponse stored = keyring_service::keyring_get_gemini_text_model();
    if (stored.data.is_string()) {
        // The name is a view into stored.data, so it is copied into a string of its own before
        // stored goes away. A value that is blank or not a string falls through to the default.
        std::string_view name = white_space::trim(stored.data.get_ref<const std::string&>());
        if (!name.empty()) return std::string(name);
    }
    return std::string(kDefaultTextModel);
}

std::optional<GeminiUsage> usage_of(const std::optional<GeminiUsageMetadata>& metadata) {
    if (!metadata) return std::nullopt;
    // The total is taken over, not summed, so it can exceed the other two: a prompt of 12, no
    // candidate count and a total of 40 give 12, 0 and 40.
    return GeminiUsage{metadata->promptTokenCount, metadata->candidatesTokenCount.value_or(0),
                       metadata->totalTokenCount};
}

Result<GeminiResult> generate_gemini_content(const GeminiRequest& request) {
    auto key = get_gemini_api_key();
    if (!key) return std::move(key).error();
    auto contents = build_gemini_contents(request);
    if (!contents) return std::move(contents).error();
    const Json body = build_generate_body(request, std::move(*contents));
    const std::string model = get_gemini_text_model();

    auto reply = post_generate_content(model, *key, json::write(body));
    // Reached when no answer came at all. An error status is still a reply, which answer_text
    // turns into a failure below.
    if (!reply) return Failure{fmt::format("Failed to send request: {}", reply.error().text)};
    auto answered = answer_text(std::move(*reply), "Gemini API request");
    if (!answered) return std::move(answered).error();
    auto answer = read_answer(std::move(*answered));
    if (!answer) return std::move(answer).error();
    // Must be ruled out before front(), which is undefined on an empty vector.
    if (answer->candidates.empty()) {
        logger()->error("No candidates in Gemini response");
        return Failure{no_answer_message(std::nullopt)};
    }
    // A reference into answer, so answer has to outlive it. read_parts empties the parts but
    // leaves finishReason for the check that follows.
    GeminiCandidate& first = answer->candidates.front();
    Answer read = read_parts(first);
    auto checked = answer_or_error(std::move(read.text), !read.calls.empty(), first.finishReason);
    if (!checked) return std::move(checked).error();

    GeminiResult result;
    result.text = clean_markdown_fences(std::move(*checked));
    result.usage = usage_of(answer->usageMetadata);
    if (!read.calls.empty()) result.function_calls = std::move(read.calls);
    return result;
}

ApiResponse gemini_generate(const GeminiRequest& request) {
    std::size_t size = 0;
    if (request.prompt) size = request.prompt->size();
    else if (request.contents) size = request.contents->size();
    logger()->info("Gemini generation request: {} characters/turns", size);
    if (request.prompt) logger()->debug("Full prompt: {}", *request.prompt);

    auto result = generate_gemini_content(request);
    // A failed generation and an envelope refused for its size meet in the one branch below.
    // result_answer only reads the result, so its text is still there for the success line.
    auto answer = result ? result_answer(*result, "gemini_generate") : Result<ApiResponse>(std::move(result).error());
    if (!answer) {
        logger()->error("Gemini generation failed with detailed error: {}", answer.error().text);
        return ApiResponse::failure(answer.error().text);
    }
    logger()->info("Gemini generation successful: {} characters", result->text.size());
    return std::move(*answer);
}

Result<ApiResponse> result_answer(const GeminiResult& result, std::string_view command) {
    // The text and the calls' arguments are most of it, each byte written as at most six; the usage and
    // the names of the fields take a few bytes each.
    constexpr std::uint64_t kFields = 256;
    // An upper bound, not the exact size. A text of 1000 bytes and one call with a 10-byte name
    // give 6000 + 256 + 60 + 256 = 6572, plus the bound for the arguments.
    std::uint64_t most = answer_text::kMostPerTextByte * result.text.size() + kFields;
    if (result.function_calls)
        for (const auto& call : *result.function_calls)
            most += answer_text::kMostPerTextByte * call.name.size() + answer_text::most_written(call.args) + kFields;
    return answer_text::envelope(most, answer_text::kLargestAnswer, command,
                                 [&](answer_text::Writer& out) { return out.encoded(result); });
}

}  // namespace tamrik::gemini_service
