// Text generation (gemini_generate) and the result record that the image analysis answers too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/types.hpp"
#include "support/expected.hpp"
#include "support/json/json.hpp"
#include "support/json/record.hpp"
#include "web/gemini_request.hpp"
#include "web/gemini_response.hpp"

namespace tamrik::gemini_service {

struct GeminiUsage {
    std::uint32_t prompt_tokens = 0;
    std::uint32_t completion_tokens = 0;
    std::uint32_t total_tokens = 0;
};

struct GeminiFunctionCall {
    std::string name;
    Json args;  // as the answer gave it, null when it gave none
};

struct GeminiResult {
    std::string text;
    std::optional<GeminiUsage> usage;                              // null without usage metadata
    std::optional<std::vector<GeminiFunctionCall>> function_calls;  // null when there is none, never empty
};

inline constexpr std::string_view kDefaultTextModel = "gemini-3-flash-preview";

// The stored text model, trimmed, or kDefaultTextModel when none is stored. Never fails.
std::string get_gemini_text_model();

// The token counts of an answer; the thoughts are not counted.
std::optional<GeminiUsage> usage_of(const std::optional<GeminiUsageMetadata>& metadata);

// The whole work of gemini_generate: the result or the failure text.
Result<GeminiResult> generate_gemini_content(const GeminiRequest& request);

ApiResponse gemini_generate(const GeminiRequest& request);

// The success envelope of `command` with the result, written as it is encoded and held to the largest
// answer of a web command (answer_text::kLargestAnswer); the refusal when it would pass that.
Result<ApiResponse> result_answer(const GeminiResult& result, std::string_view command);

}  // namespace tamrik::gemini_service

TAMRIK_RECORD(tamrik::gemini_service::GeminiUsage, prompt_tokens, completion_tokens, total_tokens);
TAMRIK_RECORD(tamrik::gemini_service::GeminiFunctionCall, name, args);
TAMRIK_RECORD(tamrik::gemini_service::GeminiResult, text, usage, function_calls);
