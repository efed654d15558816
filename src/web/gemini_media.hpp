// The commands that send media with a prompt: image analysis (a file from the disk) and speech
// transcription (a recording from the page).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/types.hpp"
#include "support/json/record.hpp"

namespace tamrik::gemini_service {

struct GeminiImageRequest {
    std::string image_path;
    std::string prompt;
    std::optional<std::uint32_t> max_tokens;
    std::optional<float> temperature;
    std::optional<std::string> system_instruction;
};

struct GeminiTranscribeRequest {
    std::string audio_base64;
    std::string mime_type;
    std::optional<std::string> language;
};

inline constexpr float kImageTemperature = 0.4F;
// Base64 of about ten minutes of compressed speech; the bound keeps the request body in reason.
inline constexpr std::size_t kMaxAudioBase64 = 19 * std::size_t{1048576};
// The answer the model is told to give when nothing intelligible is spoken.
inline constexpr std::string_view kNoSpeech = "[no speech]";

// The MIME type sent for an image file name, from its extension (compared in lower case); none when the
// extension is missing or not one the API reads.
std::optional<std::string_view> image_mime_type(std::string_view path);

// The instruction sent with a recording, with the language hint when the page gives a non-blank one.
std::string transcription_prompt(const std::optional<std::string>& language);

ApiResponse gemini_analyze_image(const GeminiImageRequest& request);
ApiResponse gemini_transcribe_audio(const GeminiTranscribeRequest& request);

}  // namespace tamrik::gemini_service

TAMRIK_RECORD(tamrik::gemini_service::GeminiImageRequest, image_path, prompt, max_tokens, temperature, system_instruction);
TAMRIK_RECORD(tamrik::gemini_service::GeminiTranscribeRequest, audio_base64, mime_type, language);
