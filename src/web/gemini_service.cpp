/*
 * Builds the two Gemini calls, posts them through post_generate_content and turns each outcome
 * into an ApiResponse. For images, the key and the model are settled first, the reply is parsed,
 * pointers to its inline images are gathered, and the answer text is written before the file on
 * disk. The helpers hand failures up as Result or Status, and gemini_generate_image logs them and
 * makes the failure response. The key check posts a tiny prompt and answers with a boolean.
 */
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
#include "web/answer_text.hpp"
#include "web/gemini_exchange.hpp"
#include "web/gemini_response.hpp"
#include "web/gemini_service_text.hpp"

namespace tamrik::gemini_service {
namespace {

std::shared_ptr<spdlog::logger> logger() {
    static const auto log = logging::target("gemini_service");
    return log;
}

// Absent and blank text both come back empty, so callers need a single test for "not given".
std::string trimmed(const std::optional<std::string>& text) {
    return text ? std::string(white_space::trim(*text)) : std::string();
}

// The first name that is not blank wins: the request's, then the stored one, then
// kDefaultImageModel. A request for "  " with nothing stored therefore uses the default.
std::string image_model(const GeminiGenerateImageRequest& request) {
    if (std::string asked = trimmed(request.model); !asked.empty()) return asked;
    ApiResponse stored = keyring_service::keyring_get_gemini_image_model();
    std::optional<std::string> stored_name;
    // The lookup's success flag is not consulted: data that is no string leaves the name unset,
    // and the default is used instead of failing the request.
    if (stored.data.is_string()) stored_name = stored.data.get<std::string>();
    if (std::string name = trimmed(stored_name); !name.empty()) return name;
    return std::string(kDefaultImageModel);
}

// The images of an answer, in its order, with the file the first was saved to.
struct Images {
    // These point into the parsed GeminiApiResponse, so that answer must stay alive and unchanged
    // for as long as this list is used.
    std::vector<const GeminiInlineData*> found;
    std::optional<std::string> saved_path;
};

// The GeneratedImage list: data, mime_type, prompt, and image_path on the first image only when it is
// saved.
bool write_images(answer_text::Writer& out, const Images& images, const std::string& prompt) {
    if (!out.literal("[")) return false;
    for (std::size_t i = 0; i < images.found.size(); ++i) {
        const GeminiInlineData& image = *images.found[i];
        // The && chain ends at the first piece the writer refuses. The prompt is written again for
        // each image, which is why images_answer counts its size once per image.
        if (!(out.literal(i == 0 ? R"({"data":)" : R"(,{"data":)") && out.string(image.data) &&
              out.literal(R"(,"mime_type":)") && out.string(image.mimeType) && out.literal(R"(,"prompt":)") &&
              out.string(prompt)))
            return false;
        if (i == 0 && images.saved_path && !(out.literal(R"(,"image_path":)") && out.string(*images.saved_path)))
            return false;
        if (!out.literal("}")) return false;
    }
    return out.literal("]");
}

Result<ApiResponse> images_answer(const Images& images, const std::string& prompt) {
    // The Base64 texts are most of it, each byte written as at most six.
    std::uint64_t most = 64 + (images.saved_path ? answer_text::kMostPerTextByte * images.saved_path->size() : 0);
    // A Base64 text of 1000 bytes, the type image/png and a prompt of 20 bytes add 6 * 1029 + 64 =
    // 6238. The 64 leaves room for the 39 bytes of keys, quotes, comma and braces around the three
    // texts.
    for (const auto* image : images.found)
        most += answer_text::kMostPerTextByte * (image->data.size() + image->mimeType.size() + prompt.size()) + 64;
    return answer_text::envelope(most, answer_text::kLargestAnswer, "gemini_generate_image",
                                 [&](answer_text::Writer& out) { return write_images(out, images, prompt); });
}

// Returns nothing on success. Decoding comes first, so data that is not valid Base64 creates no
// folder and leaves an existing file alone.
Status save_image(const std::string& data, const std::string& output_path) {
    std::string fault;
    auto bytes = base64::decode(data, &fault);
    if (!bytes) return Failure{fmt::format("Failed to decode base64 image: {}", fault)};
    // A path without a folder part, such as a bare file name, has nothing to create and goes
    // straight to the write.
    if (auto folder = fs::parent(output_path); folder && !folder->empty())
        if (auto failure = fs::create_dir_all(*folder))
            return Failure{fmt::format("Failed to create directories for {}: {}", output_path, failure->text)};
    if (auto failure = replace_file(output_path, *bytes))
        return Failure{fmt::format("Failed to write image to {}: {}", output_path, failure->text)};
    return std::nullopt;
}

// The answer read from its text, which is gone once it is read: the answer's own strings hold the rest.
Result<GeminiApiResponse> read_answer(std::string body) {
    // Only the size is logged, because the body carries whole images as Base64.
    logger()->debug("Gemini Image Generation API response: {} bytes (base64 data hidden)", body.size());
    auto answer = read_gemini_response(body);
    if (!answer) return Failure{fmt::format("Failed to parse response: {}. Raw response: {}", answer.error().text,
                                              debug_text::excerpt(body))};
    return answer;
}

// Each step returns its own failure text at once, so the order decides which one the caller sees:
// with no key and an empty prompt, the missing key is reported.
Result<ApiResponse> generate_images(const GeminiGenerateImageRequest& request) {
    auto key = get_gemini_api_key();
    if (!key) return std::move(key).error();
    if (request.prompt.empty()) return Failure{"Prompt is required"};
    const std::string model = image_model(request);
    logger()->info("Using image generation model: {}", model);

    auto reply = post_generate_content(model, *key, image_request_body(request));
    if (!reply) return Failure{fmt::format("Request failed: {}", reply.error().text)};
    auto answered = answer_text(std::move(*reply), "Gemini image generation");
    if (!answered) return std::move(answered).error();
    auto answer = read_answer(std::move(*answered));
    if (!answer) return std::move(answer).error();
    if (answer->candidates.empty()) return Failure{"No response candidates from Gemini Image Generation"};

    Images images;
    for (const auto& candidate : answer->candidates) {
        // A candidate without parts is passed over, as are parts without inline data, so one such
        // candidate does not spoil the images of the others.
        if (!candidate.content.parts) continue;
        for (const auto& part : *candidate.content.parts)
            if (part.inlineData) images.found.push_back(&*part.inlineData);
    }
    if (images.found.empty()) return Failure{"No images found in response"};
    // The answer is written before the file is replaced, so that a call which fails (an answer past its
    // limit, memory that runs out) leaves the file as it was.
    images.saved_path = request.output_path;
    auto answered_images = images_answer(images, request.prompt);
    if (!answered_images) return answered_images;
    if (request.output_path) {
        // The prepared answer already names this path, so a failed save has to return the failure
        // and drop the answer. Only the first image goes to disk; the others are in the answer
        // alone.
        if (auto failure = save_image(images.found.front()->data, *request.output_path)) return *failure;
        logger()->info("Saved generated image to: {}", *request.output_path);
    }
    logger()->info("Generated {} images successfully", images.found.size());
    logger()->info("Gemini image generation successful: {} images", images.found.size());
    return answered_images;
}

}  // namespace

// The prompt becomes one text part of a single content entry, sent untrimmed. Without a count,
// candidateCount is 1.
std::string image_request_body(const GeminiGenerateImageRequest& request) {
    Json config = {{"responseModalities", Json::array({"IMAGE"})},
                   {"candidateCount", request.number_of_images.value_or(1)}};
    // A blank ratio leaves imageConfig out altogether instead of sending an empty value, while "
    // 16:9 " is sent as "16:9".
    if (std::string ratio = trimmed(request.aspect_ratio); !ratio.empty()) config["imageConfig"] = {{"aspectRatio", ratio}};
    Json body = {{"contents", Json::array({{{"parts", Json::array({{{"text", request.prompt}}})}}})},
                 {"generationConfig", std::move(config)},
                 {"safetySettings", safety_settings("BLOCK_NONE")}};
    return json::write(body);
}

// Failures from every step of generate_images meet here, so the text logged and the text returned
// are the same.
ApiResponse gemini_generate_image(const GeminiGenerateImageRequest& request) {
    logger()->info("Gemini image generation request: {}", request.prompt);
    logger()->info("Starting Gemini image generation: {}", request.prompt);
    auto answer = generate_images(request);
    if (!answer) {
        logger()->error("Gemini image generation failed: {}", answer.error().text);
        return ApiResponse::failure(answer.error().text);
    }
    return std::move(*answer);
}

// A key given in the request is trimmed and tried first, which lets a key be checked before it is
// stored; a blank or absent one falls back to the stored key. The command fails only when there is
// no key to try or no reply.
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
    // Built once, on the first call, since nothing in it depends on the request. The limit of 5
    // output tokens keeps the check's answer short.
    static const std::string kBody =
        json::write(Json{{"contents", Json::array({{{"parts", Json::array({{{"text", "Hi"}}})}}})},
                         {"generationConfig", {{"maxOutputTokens", 5}}}});
    auto reply = post_generate_content(kKeyCheckModel, key, kBody);
    if (!reply) {
        std::string error = fmt::format("Connection error: {}", reply.error().text);
        logger()->error("Gemini API key validation failed: {}", error);
        return ApiResponse::failure(error);
    }
    // A reply that is not ok still makes a successful command, with false as its data; callers
    // must read the data and not just the success flag.
    const bool valid = reply->ok();
    logger()->info("Gemini API key validation: {}", valid);
    return ApiResponse::success_json(valid);
}

}  // namespace tamrik::gemini_service
