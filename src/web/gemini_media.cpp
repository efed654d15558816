/*
 * Runs the two media commands, which differ in where the media comes from and in what they answer.
 * An image is read from disk and encoded here; a recording arrives as Base64 and is passed on
 * unchanged. Both check their input before send_inline_data_request makes the call. Failures
 * travel up as text to the two command functions, which log them and turn them into a failure
 * response.
 */
#include "web/gemini_media.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/logging.hpp"
#include "support/io/file_system.hpp"
#include "support/text/base64.hpp"
#include "support/text/unicode_case.hpp"
#include "support/text/white_space.hpp"
#include "web/answer_text.hpp"
#include "web/gemini_inline_data.hpp"
#include "web/gemini_request.hpp"

namespace tamrik::gemini_service {
namespace {

// Lists the extensions of kImageTypes by hand, so the two have to be changed together.
constexpr std::string_view kUnsupportedImage = "Unsupported image format. Supported: jpg, jpeg, png, gif, webp";
// Zero asks for the least random choice of words.
constexpr float kTranscriptionTemperature = 0.0F;
constexpr std::string_view kAudioPrefix = "audio/";

struct ImageType {
    std::string_view extension;
    std::string_view mime_type;
};
// Extensions stand in lower case and without a dot, because image_mime_type compares them directly
// with a lowered extension; an entry in capitals would not match.
constexpr ImageType kImageTypes[] = {
    {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"png", "image/png"}, {"gif", "image/gif"}, {"webp", "image/webp"},
};

std::shared_ptr<spdlog::logger> logger() {
    static const auto log = logging::target("gemini_service");
    return log;
}

bool path_exists(const std::string& path) {
    struct stat st;
    // The NUL test comes first because stat reads the path only up to a NUL and would then test a
    // shorter path than the one given. A directory passes too, as does a link whose target exists.
    return !fs::has_nul(path) && ::stat(path.c_str(), &st) == 0;
}

Result<GeminiResult> analyze_image(const GeminiImageRequest& request) {
    // The order decides the message: a missing "x.txt" is reported as not found, not as
    // unsupported. The type follows from the name alone, so an unsupported file is refused before
    // it is read.
    if (!path_exists(request.image_path)) return Failure{fmt::format("Image file not found: {}", request.image_path)};
    auto mime_type = image_mime_type(request.image_path);
    if (!mime_type) return Failure{std::string(kUnsupportedImage)};
    auto bytes = fs::read_file(request.image_path);
    if (!bytes) return Failure{fmt::format("Failed to read image file: {}", bytes.error().text)};
    // The encoded text is a temporary that lives until the call returns, long enough for the view
    // the callee receives.
    return send_inline_data_request(request.prompt, *mime_type, base64::encode(*bytes), request.system_instruction,
                                    request.temperature.value_or(kImageTemperature),
                                    request.max_tokens.value_or(kDefaultMaxTokens));
}

// The type without its parameters, trimmed and in lower case ("audio/webm;codecs=opus" is "audio/webm").
std::string normalised_mime_type(std::string_view mime_type) {
    // Without a semicolon find returns npos, and substr then takes the whole text.
    return unicode_case::to_lower(white_space::trim(mime_type.substr(0, mime_type.find(';'))));
}

// The input checks run before any request. An answer equal to kNoSpeech becomes an empty text, so
// silence is a success and not a failure; the comparison is exact, so a longer answer that
// contains the marker is kept.
Result<std::string> transcribe(const GeminiTranscribeRequest& request) {
    const std::string mime_type = normalised_mime_type(request.mime_type);
    if (!mime_type.starts_with(kAudioPrefix))
        return Failure{fmt::format("Unsupported mime_type '{}': expected an audio/* type", request.mime_type)};
    if (request.audio_base64.empty()) return Failure{"audio_base64 is empty"};
    // Measured on the encoded text: 19,922,944 characters, which is 14,942,208 bytes of audio at
    // four characters for three bytes. A recording exactly at the bound passes.
    if (request.audio_base64.size() > kMaxAudioBase64)
        return Failure{"Recording too long: keep each recording under ~10 minutes"};
    auto result = send_inline_data_request(transcription_prompt(request.language), mime_type, request.audio_base64,
                                           std::nullopt, kTranscriptionTemperature, kDefaultMaxTokens);
    if (!result) return std::move(result).error();
    // The cleaned text is trimmed already.
    return result->text == kNoSpeech ? std::string() : std::move(result->text);
}

// The transcription as the answer's data, a JSON string held to the largest answer of a web command.
Result<ApiResponse> text_answer(const std::string& text) {
    // The 2 stands for the quotes around the string: 1000 bytes of text give a bound of 6002.
    return answer_text::envelope(answer_text::kMostPerTextByte * text.size() + 2, answer_text::kLargestAnswer,
                                 "gemini_transcribe_audio", [&](answer_text::Writer& out) { return out.string(text); });
}

}  // namespace

std::optional<std::string_view> image_mime_type(std::string_view path) {
    auto extension = fs::extension(path);
    if (!extension) return std::nullopt;
    const std::string lower = unicode_case::to_lower(*extension);
    // "photo.JPG" is lowered to "jpg" and gives "image/jpeg". The view returned points into the
    // constant table, so it stays valid after the call.
    for (const auto& type : kImageTypes)
        if (type.extension == lower) return type.mime_type;
    return std::nullopt;
}

std::string transcription_prompt(const std::optional<std::string>& language) {
    std::string prompt = "Transcribe the speech in this audio exactly as spoken, in the language spoken.";
    if (language && !white_space::trim(*language).empty())
        prompt += fmt::format(" The speaker uses this language: {}.", *language);
    prompt += " Reply with the transcription only: no quotes, labels or comments. If there is no intelligible speech, "
              "reply exactly ";
    // Taken from the same constant that transcribe compares with, so that the request and the test
    // cannot drift apart.
    prompt += kNoSpeech;
    return prompt;
}

ApiResponse gemini_analyze_image(const GeminiImageRequest& request) {
    logger()->info("Gemini image analysis request for: {}", request.image_path);
    logger()->info("Starting Gemini image analysis for: {}", request.image_path);
    auto result = analyze_image(request);
    auto answer = result ? result_answer(*result, "gemini_analyze_image") : Result<ApiResponse>(std::move(result).error());
    if (!answer) {
        logger()->error("Gemini image analysis failed: {}", answer.error().text);
        return ApiResponse::failure(answer.error().text);
    }
    logger()->info("Gemini image analysis successful: {} characters", result->text.size());
    return std::move(*answer);
}

ApiResponse gemini_transcribe_audio(const GeminiTranscribeRequest& request) {
    auto text = transcribe(request);
    // An empty transcription still holds a value, so it takes the success road and is answered as
    // an empty string.
    auto answer = text ? text_answer(*text) : Result<ApiResponse>(std::move(text).error());
    if (!answer) {
        logger()->error("Gemini transcription failed: {}", answer.error().text);
        return ApiResponse::failure(answer.error().text);
    }
    return std::move(*answer);
}

}  // namespace tamrik::gemini_service
