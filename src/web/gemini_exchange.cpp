#include "web/gemini_exchange.hpp"

#include <chrono>

#include <fmt/format.h>

#include "core/logging.hpp"
#include "support/text/debug_text.hpp"
#include "web/gemini_service_text.hpp"
#include "web/http_status.hpp"
#include "web/service_origin.hpp"
#include "web/text_body.hpp"
#include "web/transfer.hpp"
#include "web/url_text.hpp"

namespace tamrik::gemini_service {
namespace {

constexpr std::string_view kModelsPath = "/v1beta/models/";
constexpr std::string_view kGenerateContent = ":generateContent";
constexpr std::string_view kKeyHeader = "x-goog-api-key";
// Only connecting is limited: generation may take long before the first byte of the answer.
constexpr std::chrono::seconds kConnectLimit{30};
constexpr std::string_view kUnknownError = "Unknown error";
constexpr const char* kSafetyCategories[] = {"HARM_CATEGORY_DANGEROUS_CONTENT", "HARM_CATEGORY_HATE_SPEECH",
                                             "HARM_CATEGORY_HARASSMENT", "HARM_CATEGORY_SEXUALLY_EXPLICIT"};

std::shared_ptr<spdlog::logger> logger() {
    static const auto log = logging::target("gemini_service");
    return log;
}

}  // namespace

std::string generate_content_url(std::string_view model) {
    return service_origin::gemini() + std::string(kModelsPath) + url_text::path_segment(model) +
           std::string(kGenerateContent);
}

Result<GeminiReply> post_generate_content(std::string_view model, const std::string& key, std::string body) {
    transfer::Request request;
    request.method = "POST";
    request.url = generate_content_url(model);
    request.headers = {{std::string(kKeyHeader), key}, {"Content-Type", "application/json"}};
    request.body = std::move(body);
    request.connect_timeout = kConnectLimit;
    request.follow_redirects = false;

    // The body is read as text while it comes, into one string charged to the body limit.
    text_body::TextBody text;
    const auto fault = transfer::stream(request, text.receiver());
    if (fault && !text.head()) return Failure{fault->text};
    GeminiReply reply;
    reply.status = text.head()->status;
    const Status failure = fault ? Failure{fault->text} : text.finish();
    if (failure) reply.read_fault = failure->text;
    else reply.body = text.take_text();
    return reply;
}

Result<std::string> answer_text(GeminiReply reply, std::string_view what) {
    if (!reply.ok()) {
        // The body is read where it stands: an error's text may be hundreds of megabytes. A body that
        // could not be read is told by why it could not.
        const std::string_view body = reply.body              ? std::string_view(*reply.body)
                                      : reply.read_fault.empty() ? kUnknownError
                                                                 : std::string_view(reply.read_fault);
        logger()->error("{} failed with status {}: {}", what, http_status::status_text(reply.status),
                        debug_text::excerpt(body));
        return Failure{format_gemini_api_error(reply.status, body)};
    }
    if (!reply.body) return Failure{fmt::format("Failed to read response: {}", reply.read_fault)};
    return std::move(*reply.body);
}

Json safety_settings(std::string_view threshold) {
    Json settings = Json::array();
    for (const char* category : kSafetyCategories) settings.push_back({{"category", category}, {"threshold", threshold}});
    return settings;
}

}  // namespace tamrik::gemini_service
