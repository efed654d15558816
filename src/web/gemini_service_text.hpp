// The texts every Gemini command shares: the stored key lookup, the failure text of an answer outside
// 2xx, the sentence for an answer that carries nothing, and the removal of a Markdown fence around an
// answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/expected.hpp"

namespace tamrik::gemini_service {

inline constexpr std::string_view kKeyMissing =
    "Gemini API key not configured. Please set it in Settings > Gemini API Configuration.";

// The stored key exactly as stored, or the failure kKeyMissing when none is usable (absent or blank).
Result<std::string> get_gemini_api_key();

// "Gemini API error (403 Forbidden): {detail}", with a hint about the key's access on a 403 whose detail
// does not mention the API key.
std::string format_gemini_api_error(std::uint16_t status, std::string_view body);

std::string no_answer_message(const std::optional<std::string>& finish_reason);

// The answer when it has text or function calls, else the failure no_answer_message(finish_reason).
Result<std::string> answer_or_error(std::string answer, bool has_function_calls,
                                    const std::optional<std::string>& finish_reason);

// Removes one ``` fence (optionally tagged json) around the whole text, and trims it, in place: an answer
// of many megabytes is not copied.
std::string clean_markdown_fences(std::string text);

}  // namespace tamrik::gemini_service
