// The Gemini commands: image generation and the key check. The key travels in the "x-goog-api-key"
// header, never in the URL (a URL ends up in logs and proxies), and the model is one path segment.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/types.hpp"

namespace tamrik::gemini_service {

struct GeminiGenerateImageRequest {
    std::string prompt;
    std::optional<std::uint32_t> number_of_images;
    std::optional<std::string> aspect_ratio;
    std::optional<std::string> model;
    std::optional<std::string> output_path;
};

struct GeminiValidateKeyRequest {
    std::optional<std::string> api_key;
};

inline constexpr std::string_view kDefaultImageModel = "gemini-nano-banana-2.1";
inline constexpr std::string_view kKeyCheckModel = "gemini-3-flash-preview";

// The body of an image generation request, compact, its keys in the API's documented order.
std::string image_request_body(const GeminiGenerateImageRequest& request);

ApiResponse gemini_generate_image(const GeminiGenerateImageRequest& request);
ApiResponse gemini_validate_key(const GeminiValidateKeyRequest& request);

}  // namespace tamrik::gemini_service

TAMRIK_RECORD(tamrik::gemini_service::GeminiGenerateImageRequest, prompt, number_of_images, aspect_ratio, model,
              output_path);
TAMRIK_RECORD(tamrik::gemini_service::GeminiValidateKeyRequest, api_key);
