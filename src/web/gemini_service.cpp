#include "web/gemini_service.hpp"
#include "support/text/debug_text.hpp"

#include <fmt/format.h>

#include "core/logging.hpp"
#include "secrets/keyring_service_settings.hpp"
#include "support/io/file_replace.hpp"
#include "support/io/file_system.hpp"
#include "support/json/json.hpp"
#include "support/text/base64.hpp"
#include "support/text/white_space.hpp"
#include "web/gemini_exchange.hpp"
#include "web/gemini_response.hpp"
#include "web/gemini_service_text.hpp"

namespace tamrik::gemini_service {
namespace {

std::shared_ptr<spdlog::logger> logger() {
    static const auto log = logging::target("gemini_service");
    return log;
}

std::string trimmed(const std::optional<std::string>& text) {
    return text ? std::string(white_space::trim(*text)) : std::string();
}

std::string image_model(const GeminiGenerateImageRequest& request) {
    if (std::string asked = trimmed(request.model); !asked.empty()) return asked;
    ApiResponse stored = keyring_service::keyring_get_gemini_image_model();
    std::optional<std::string> stored_name;
    if (stored.data.is_string()) stored_name = stored.data.get<std::string>();
    if (std::string name = trimmed(stored_name); !name.empty()) return name;
    return std::string(kDefaultImageModel);
}

Json generated_image(const GeminiInlineData& inline_data, const std::string& prompt) {
    return Json{{"data", inline_data.data}, {"mime_type", inline_data.mimeType}, {"prompt", prompt}};
}

Status save_image(const std::string& data, const std::string& output_path) {
    std::string fault;
    auto bytes = base64::decode(data, &fault);
    if (!bytes) return Failure{fmt::format("Failed to decode base64 image: {}", fault)};
    if (auto folder = fs::parent(output_path); folder && !folder->empty())
        if (auto failure = fs::create_dir_all(*folder))
            return Failure{fmt::format("Failed to create directories for {}: {}", output_path, failure->text)};
    if (auto failure = replace_file(output_path, *bytes))
        return Failure{fmt::format("Failed to write image to {}: {}", output_path, failure->text)};
    return std::nullopt;
}

Result<Json> generate_images(const GeminiGenerateImageRequest& request) {
    auto key = get_gemini_api_key();
    if (!key) return std::move(key).error();
    if (request.prompt.empty()) return Failure{"Prompt is required"};
    const std::string model = image_model(request);
    logger()->info("Using image generation model: {}", model);

    auto reply = post_generate_content(model, *key, image_request_body(request));
    if (!reply) return Failure{fmt::format("Request failed: {}", reply.error().text)};
    auto answered = answer_text(std::move(*reply), "Gemini image generation");
    if (!answered) return std::move(answered).error();
    const std::string& body = *answered;
    logger()->debug("Gemini Image Generation API response: {} bytes (base64 data hidden)", body.size());
    auto answer = read_gemini_response(body);
    if (!answer) return Failure{fmt::format("Failed to parse response: {}. Raw response: {}", answer.error().text,
                                              debug_text::excerpt(body))};
    if (answer->candidates.empty()) return Failure{"No response candidates from Gemini Image Generation"};

    Json images = Json::array();
    std::optional<std::string> first_data;
    for (const auto& candidate : answer->candidates) {
        if (!candidate.content.parts) continue;
        for (const auto& part : *candidate.content.parts) {
            if (!part.inlineData) continue;
            if (!first_data) first_data = part.inlineData->data;
            images.push_back(generated_image(*part.inlineData, request.prompt));
        }
    }
    if (images.empty()) return Failure{"No images found in response"};
    if (request.output_path) {
        if (auto failure = save_image(*first_data, *request.output_path)) return *failure;
        images[0]["image_path"] = *request.output_path;
        logger()->info("Saved generated image to: {}", *request.output_path);
    }
    return images;
}

}  // namespace

std::string image_request_body(const GeminiGenerateImageRequest& request) {
    Json config = {{"responseModalities", Json::array({"IMAGE"})},
                   {"candidateCount", request.number_of_images.value_or(1)}};
    if (std::string ratio = trimmed(request.aspect_ratio); !ratio.empty()) config["imageConfig"] = {{"aspectRatio", ratio}};
    Json body = {{"contents", Json::array({{{"parts", Json::array({{{"text", request.prompt}}})}}})},
                 {"generationConfig", std::move(config)},
                 {"safetySettings", safety_settings("BLOCK_NONE")}};
    return json::write(body);
}

ApiResponse gemini_generate_image(const GeminiGenerateImageRequest& request) {
    logger()->info("Gemini image generation request: {}", request.prompt);
    logger()->info("Starting Gemini image generation: {}", request.prompt);
    auto images = generate_images(request);
    if (!images) {
        logger()->error("Gemini image generation failed: {}", images.error().text);
        return ApiResponse::failure(images.error().text);
    }
    logger()->info("Generated {} images successfully", images->size());
    logger()->info("Gemini image generation successful: {} images", images->size());
    return ApiResponse::success_json(std::move(*images));
}

ApiResponse gemini_validate_key(const GeminiValidateKeyRequest& request) {
    logger()->info("Validating Gemini API key");
    std::string key = trimmed(request.api_key);
    if (key.empty()) {
        auto stored = get_gemini_api_key();
        if (!stored) {
            logger()->error("Gemini API key validation failed: {}", stored.error().text);
            return ApiResponse::failure(stored.error().text);
        }
        key = std::move(*stored);
    }
    static const std::string kBody =
        json::write(Json{{"contents", Json::array({{{"parts", Json::array({{{"text", "Hi"}}})}}})},
                         {"generationConfig", {{"maxOutputTokens", 5}}}});
    auto reply = post_generate_content(kKeyCheckModel, key, kBody);
    if (!reply) {
        std::string error = fmt::format("Connection error: {}", reply.error().text);
        logger()->error("Gemini API key validation failed: {}", error);
        return ApiResponse::failure(error);
    }
    const bool valid = reply->ok();
    logger()->info("Gemini API key validation: {}", valid);
    return ApiResponse::success_json(valid);
}

}  // namespace tamrik::gemini_service
