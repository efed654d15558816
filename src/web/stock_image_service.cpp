#include "web/stock_image_service.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "core/logging.hpp"
#include "secrets/keyring_service.hpp"
#include "support/text/debug_text.hpp"
#include "support/text/white_space.hpp"
#include "web/answer_text.hpp"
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
// The members of StockImageSrc in its field order, each with its key as the answer's text writes it.
constexpr struct {
    const char* name;
    std::string_view key;
} kSizes[] = {{"landscape", R"("landscape":)"}, {"large", R"(,"large":)"},       {"large2x", R"(,"large2x":)"},
              {"medium", R"(,"medium":)"},      {"original", R"(,"original":)"}, {"portrait", R"(,"portrait":)"},
              {"small", R"(,"small":)"},        {"tiny", R"(,"tiny":)"}};
// About the most bytes of JSON text an image holds besides its texts: the keys, quotes and braces.
constexpr std::uint64_t kImageFields = 160;
std::atomic<std::uint64_t> answer_limit{answer_text::kLargestAnswer};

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

std::string_view text_or(const Json& object, const char* key, std::string_view fallback) {
    if (!object.is_object()) return fallback;
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>()) : fallback;
}

// A non-negative JSON integer, its low 32 bits; anything else gives the fallback.
std::uint32_t count_or(const Json& object, const char* key, std::uint32_t fallback) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_unsigned()) return fallback;
    return static_cast<std::uint32_t>(it->get<std::uint64_t>());
}

// One StockImage, in its record's field order, straight from the photo element.
bool write_image(answer_text::Writer& out, const Json& photo, std::string_view query) {
    static const Json kNoSrc = Json::object();
    const auto member = photo.find("src");  // none in a value that is no object
    const Json& src = member != photo.end() ? *member : kNoSrc;
    if (!out.literal(R"({"src":{)")) return false;
    for (const auto& size : kSizes)
        if (!(out.literal(size.key) && out.string(text_or(src, size.name, "")))) return false;
    return out.literal(R"(},"alt":)") && out.string(text_or(photo, "alt", query)) && out.literal(R"(,"photographer":)") &&
           out.string(text_or(photo, "photographer", kUnknownPhotographer)) && out.literal(R"(,"url":)") &&
           out.string(text_or(photo, "url", "")) && out.literal("}");
}

// The StockSearchResult of the answer's first `taken` photos, in its record's field order.
bool write_result(answer_text::Writer& out, const Json& answer, const Json& photos, std::size_t taken,
                  std::string_view query) {
    if (!out.literal(R"({"images":[)")) return false;
    for (std::size_t i = 0; i < taken; ++i)
        if (!((i == 0 || out.literal(",")) && write_image(out, photos[i], query))) return false;
    return out.literal(fmt::format(R"(],"total":{},"page":{},"per_page":{}}})", count_or(answer, "total_results", 0),
                                   count_or(answer, "page", kDefaultPage), count_or(answer, "per_page", kDefaultPerPage)));
}

}  // namespace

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
        // Quoted as the other services quote a failed answer: a body of megabytes never goes whole into
        // the failure or the log.
        const std::string body = debug_text::excerpt(transfer::body_text(*response));
        logger()->error("Pexels API request failed with status {}: {}", http_status::status_text(status), body);
        return ApiResponse::failure(fmt::format("Pexels API error: {}", body));
    }

    json::ParseError error;
    json::ParseOptions options;
    options.max_values = json::kServiceAnswerValues;
    auto answer = json::parse(response->body, &error, options);
    if (!answer) return ApiResponse::failure(fmt::format("Failed to parse Pexels response: {}", error.message));
    if (logger()->should_log(spdlog::level::debug)) logger()->debug("Pexels API response: {}", json::write(*answer));

    auto photos = answer->is_object() ? answer->find("photos") : answer->end();
    if (!answer->is_object() || photos == answer->end() || !photos->is_array())
        return ApiResponse::failure("Invalid Pexels response format");
    // Pexels answers at most the page asked for; photos past it in an answer of another server are
    // dropped, as a page of results holds no more than it asked for. Each image left is written as its
    // text is made, charged to the answer's limit, never held as records first.
    const std::size_t taken = std::min<std::size_t>(photos->size(), per_page);
    const std::uint64_t limit = answer_limit.load();
    std::string text = ApiResponse::success_head(
        std::min<std::uint64_t>(limit, response->body.size() + taken * (kImageFields + request.query.size())));
    answer_text::Writer out(limit, text);
    if (!write_result(out, *answer, *photos, taken, request.query))
        return ApiResponse::failure(
            fmt::format("Failed to parse Pexels response: {}", answer_text::too_large(limit, "stock_search_images")));
    logger()->info("Stock image search successful: {} images found", taken);
    return ApiResponse::success_envelope_text(std::move(text));
}

namespace testing {
void set_deadline(std::chrono::milliseconds deadline) { deadline_ms = deadline.count(); }
void set_answer_limit(std::uint64_t bytes) { answer_limit = bytes; }
}  // namespace testing

}  // namespace tamrik::stock_image_service
