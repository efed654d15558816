// Stock photo search on Pexels with the key saved in the settings; the answer in the shell's own shape.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/types.hpp"

namespace tamrik::stock_image_service {

struct StockImageRequest {
    std::string query;
    std::optional<std::uint32_t> per_page;
    std::optional<std::uint32_t> page;
};

struct StockImageSrc {
    std::string landscape, large, large2x, medium, original, portrait, small, tiny;
};

struct StockImage {
    StockImageSrc src;
    std::string alt;
    std::string photographer;
    std::string url;
};

struct StockSearchResult {
    std::vector<StockImage> images;
    std::uint32_t total = 0;
    std::uint32_t page = 1;
    std::uint32_t per_page = 15;
};

inline constexpr std::string_view kSearchPath = "/v1/search";
inline constexpr std::string_view kKeyMissing =
    "Pexels API key not configured. Please set it in Settings > Pexels API Configuration.";

ApiResponse search_stock_images(const StockImageRequest& request);

namespace testing {
// The one deadline over the search's whole exchange (30 seconds unless a test shortens it).
void set_deadline(std::chrono::milliseconds deadline);
// The most bytes of JSON text the search answers with (answer_text::kLargestAnswer unless a test lowers it).
void set_answer_limit(std::uint64_t bytes);
}  // namespace testing

}  // namespace tamrik::stock_image_service

TAMRIK_RECORD(tamrik::stock_image_service::StockImageRequest, query, per_page, page);
TAMRIK_RECORD(tamrik::stock_image_service::StockImageSrc, landscape, large, large2x, medium, original, portrait, small, tiny);
TAMRIK_RECORD(tamrik::stock_image_service::StockImage, src, alt, photographer, url);
TAMRIK_RECORD(tamrik::stock_image_service::StockSearchResult, images, total, page, per_page);
