#include "web/gemini_service_text.hpp"

#include <fmt/format.h>

#include "core/logging.hpp"
#include "secrets/keyring_service.hpp"
#include "support/json/json.hpp"
#include "support/json/json_reader.hpp"
#include "support/text/unicode_case.hpp"
#include "support/text/utf8.hpp"
#include "support/text/white_space.hpp"
#include "web/http_status.hpp"

namespace tamrik::gemini_service {
namespace {

// The most of a detail a failure quotes, the error's message or the text of an answer that is not JSON.
constexpr std::size_t kDetailCharacters = 500;
constexpr std::string_view kNoDetails = "no details";
constexpr std::string_view kKeyHint = " Check that your Gemini API key can use the Gemini API.";
constexpr std::string_view kFence = "```";
constexpr std::string_view kJsonTag = "json";

std::shared_ptr<spdlog::logger> logger() {
    static const auto log = logging::target("gemini_service");
    return log;
}

// The first `count` characters (Unicode scalar values) of UTF-8 text.
std::string_view first_characters(std::string_view text, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t n = 0; n < count && at < text.size(); ++n) {
        std::size_t length = utf8::sequence_length(text.substr(at));
        at += length == 0 ? 1 : length;
    }
    return text.substr(0, at);
}

// The message member of an "error" object, at `depth`: the last message of the object (a repeated key
// keeps its last value), none when it is no object or its message no text. False when the text is no JSON.
bool read_error(json::Reader& reader, std::optional<std::string>& message) {
    message.reset();
    if (reader.peek() != '{') return reader.skip(1);
    bool empty = false;
    if (!reader.open_object(1, empty)) return false;
    for (bool more = !empty; more;) {
        std::string key;
        if (!reader.key(key)) return false;
        if (key == "message") message.reset();
        if (key == "message" && reader.peek() == '"') {
            Json value;
            if (!reader.value(value, 2)) return false;
            message = std::move(value.get_ref<std::string&>());
        } else if (!reader.skip(2)) {
            return false;
        }
        if (!reader.next_member(more)) return false;
    }
    return true;
}

// The text of {"error":{"message":"..."}} as the parsed answer would hold it, the whole text checked as
// JSON, without keeping anything else of it: an error answer of megabytes of other values costs its text
// only. None when the text is no JSON or holds no such message.
std::optional<std::string> error_message(std::string_view body) {
    json::ParseOptions options;
    options.max_depth = 128;
    json::Reader reader(body, options);
    if (!reader.start()) return std::nullopt;
    std::optional<std::string> message;
    if (reader.peek() == '{') {
        bool empty = false;
        if (!reader.open_object(0, empty)) return std::nullopt;
        for (bool more = !empty; more;) {
            std::string key;
            if (!reader.key(key)) return std::nullopt;
            if (key == "error" ? !read_error(reader, message) : !reader.skip(1)) return std::nullopt;
            if (!reader.next_member(more)) return std::nullopt;
        }
    } else if (!reader.skip(0)) {
        return std::nullopt;
    }
    if (!reader.finish()) return std::nullopt;
    return message;
}

std::string detail_of(std::string_view body) {
    if (auto message = error_message(body)) {
        std::string_view trimmed = white_space::trim(*message);
        if (!trimmed.empty()) return std::string(first_characters(trimmed, kDetailCharacters));
    }
    std::string_view trimmed = white_space::trim(body);
    if (trimmed.empty()) return std::string(kNoDetails);
    return std::string(first_characters(trimmed, kDetailCharacters));
}

}  // namespace

Result<std::string> get_gemini_api_key() {
    ApiResponse stored = keyring_service::keyring_get_gemini_key();
    if (!stored.success || !stored.data.is_string()) return Failure{std::string(kKeyMissing)};
    std::string key = stored.data.get<std::string>();
    if (white_space::trim(key).empty()) return Failure{std::string(kKeyMissing)};
    return key;
}

std::string format_gemini_api_error(std::uint16_t status, std::string_view body) {
    const std::string detail = detail_of(body);
    std::string text = fmt::format("Gemini API error ({}): {}", http_status::status_text(status), detail);
    if (status == 403 && unicode_case::to_lower(detail).find("api key") == std::string::npos) text += kKeyHint;
    return text;
}

std::string no_answer_message(const std::optional<std::string>& finish_reason) {
    if (!finish_reason) return "Gemini returned no answer";
    const std::string& reason = *finish_reason;
    if (reason == "STOP") return "Gemini returned an empty answer: try rephrasing the request";
    if (reason == "SAFETY") return "Gemini blocked the answer with its safety filters";
    if (reason == "MAX_TOKENS") return "Gemini's answer was cut off by the token limit (max_tokens)";
    if (reason == "RECITATION") return "Gemini blocked the answer because it repeated copyrighted text";
    return fmt::format("Gemini returned no answer ({})", reason);
}

Result<std::string> answer_or_error(std::string answer, bool has_function_calls,
                                    const std::optional<std::string>& finish_reason) {
    if (has_function_calls || !answer.empty()) return answer;
    return Failure{no_answer_message(finish_reason)};
}

std::string clean_markdown_fences(std::string text) {
    const std::string_view t = white_space::trim(text);
    std::string_view kept = t;
    const bool fenced = t.starts_with(kFence) && t.ends_with(kFence);
    if (fenced) {
        std::string_view inner = t.substr(t.substr(kFence.size()).starts_with(kJsonTag) ? kFence.size() + kJsonTag.size()
                                                                                        : kFence.size());
        // Marks that overlap (three or four backticks alone) are no fence pair: the text stays whole.
        kept = white_space::trim(inner.ends_with(kFence) ? inner.substr(0, inner.size() - kFence.size()) : t);
    }
    const std::size_t trimmed_size = t.size();
    if (kept.empty()) {
        text.clear();
    } else {
        const auto start = static_cast<std::size_t>(kept.data() - text.data());
        text.erase(start + kept.size());
        text.erase(0, start);
    }
    if (fenced) logger()->info("Cleaned markdown from Gemini response (length: {} -> {})", trimmed_size, text.size());
    return text;
}

}  // namespace tamrik::gemini_service
