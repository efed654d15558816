// A prompt sent together with one piece of media (an image or a recording, as Base64 text) to the
// configured text model: the road that image analysis and speech transcription share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/expected.hpp"
#include "web/gemini_generation.hpp"

namespace tamrik::gemini_service {

// Fewer answer tokens than this are never asked for.
inline constexpr std::uint32_t kInlineDataMinTokens = 2000;

// The cleaned answer of the first candidate's first part, with its token counts and no function calls;
// or the failure text.
Result<GeminiResult> send_inline_data_request(std::string_view prompt, std::string_view mime_type, std::string_view data,
                                              const std::optional<std::string>& system_instruction, float temperature,
                                              std::uint32_t max_tokens);

}  // namespace tamrik::gemini_service
