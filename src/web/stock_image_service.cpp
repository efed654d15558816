#include "web/stock_image_service.hpp"

#include <atomic>
#include <chrono>

#include "core/logging.hpp"
#include "secrets/keyring_service.hpp"
#include "support/text/debug_text.hpp"
#include "support/text/white_space.hpp"
#include "web/http_status.hpp"
#include "web/service_origin.hpp"
#include "web/transfer.hpp"
#include "web/url_text.hpp"

namespace tamrik::stock_image_service {
namespace {

constexpr std::uint32_t kDefaultPerPage = 15;
constexpr std::uint32_t kDefaultPage = 1;
// One deadline over the whole exchange, from connecting until the answer has been read: a service that
// answers a byte at a time cannot hold the call for ever.
constexpr std::chrono::seconds kDeadline{30};
std::atomic<std::int64_t> deadline_ms{std::chrono::milliseconds(kDeadline).count()};
constexpr std::string_view kUnknownPhotographer = "Unknown";

std::shared_ptr<spdlog::logger> logger() {
    static const auto log = logging::target("stock_image_service");
    return log;
}

std::optional<std::string> stored_key() {
    ApiResponse stored = keyring_service::keyring_get_pexels_key();
    if (!stored.success || !stored.data.is_string()) return std::nullopt;
    std::string key = stored.data.get<std::string>();
    if (white_space::trim(key).empty()) return std::nullopt;
    return key;
}

std::string text_or(const Json& object, const char* key, std::string_view fallback) {
    if (!object.is_object()) return std::string(fallback);
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
}

// A non-negative JSON integer, its low 32 bits; anything else gives the fallback.
std::uint32_t count_or(const Json& object, const char* key, std::uint32_t fallback) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_unsigned()) return fallback;
    return static_cast<std::uint32_t>(it->get<std::uint64_t>());
}

StockImage map_photo(const Json& photo, const std::string& query) {
    StockImage image;
    const Json empty = Json::object();
    const Json& src = photo.is_object() && photo.contains("src") ? photo["src"] : empty;
    image.src = StockImageSrc{text_or(src, "landscape", ""), text_or(src, "large", ""),  text_or(src, "large2x", ""),
                              text_or(src, "medium", ""),    text_or(src, "original", ""), text_or(src, "portrait", ""),
                              text_or(src, "small", ""),     text_or(src, "tiny", "")};
    image.alt = text_or(photo, "alt", query);
    image.photographer = text_or(photo, "photographer", kUnknownPhotographer);
    image.url = text_or(photo, "url", "");
    return image;
}

}  // namespace

std::optional<StockSearchResult> map_answer(const Json& answer, const std::string& query) {
    if (!answer.is_object()) return std::nullopt;
    auto photos = answer.find("photos");
    if (photos == answer.end() || !photos->is_array()) return std::nullopt;
    StockSearchResult result;
    for (const auto& photo : *photos) result.images.push_back(map_photo(photo, query));
    result.total = count_or(answer, "total_results", 0);
    result.page = count_or(answer, "page", kDefaultPage);
    result.per_page = count_or(answer, "per_page", kDefaultPerPage);
    return result;
}

ApiResponse search_stock_images(const StockImageRequest& request) {
    const std::uint32_t per_page = request.per_page.value_or(kDefaultPerPage);
    const std::uint32_t page = request.page.value_or(kDefaultPage);
    logger()->info("Stock image search request: {} images for query: {}", per_page, request.query);

    auto key = stored_key();
    if (!key) return ApiResponse::failure(std::string(kKeyMissing));

    transfer::Request outgoing;
    outgoing.url = service_origin::pexels() + std::string(kSearchPath) + "?" +
                   url_text::form_query({{"query", request.query},
                                         {"per_page", std::to_string(per_page)},
                                         {"page", std::to_string(page)}});
    outgoing.headers.push_back({"Authorization", *key});
    outgoing.total_timeout = std::chrono::milliseconds(deadline_ms.load());
    // The answer is read as the service meant it, compressed or not, within the body limit.
    outgoing.decode_content = true;

    auto response = transfer::fetch(outgoing);
    if (!response) {
        if (response.error().kind == transfer::FaultKind::too_large)
            return ApiResponse::failure(fmt::format("Failed to parse Pexels response: {}", response.error().text));
        return ApiResponse::failure(fmt::format("Failed to connect to Pexels API: {}", response.error().text));
    }

    const std::uint16_t status = response->head.status;
    if (status < 200 || status > 299) {
        std::string body = transfer::body_text(*response);
        logger()->error("Pexels API request failed with status {}: {}", http_status::status_text(status),
                        debug_text::excerpt(body));
        return ApiResponse::failure(fmt::format("Pexels API error: {}", body));
    }

    json::ParseError error;
    json::ParseOptions options;
    options.max_values = json::kServiceAnswerValues;
    auto answer = json::parse(response->body, &error, options);
    if (!answer) return ApiResponse::failure(fmt::format("Failed to parse Pexels response: {}", error.message));
    logger()->debug("Pexels API response: {}", json::write(*answer));

    auto result = map_answer(*answer, request.query);
    if (!result) return ApiResponse::failure("Invalid Pexels response format");
    logger()->info("Stock image search successful: {} images found", result->images.size());
    return ApiResponse::success_with(*result);
}

namespace testing {
void set_deadline(std::chrono::milliseconds deadline) { deadline_ms = deadline.count(); }
}  // namespace testing

}  // namespace tamrik::stock_image_service
