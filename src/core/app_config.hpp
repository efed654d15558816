// The app's configuration, the bundle entry "app-config.json".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "support/json/record.hpp"

namespace tamrik {

struct AppConfig {
    std::string title;
    std::string version;
    std::optional<std::uint64_t> app_id;
    std::uint32_t width = 800;
    std::uint32_t height = 600;
};

// The record from one JSON object (any key order, other keys ignored, a field given twice refused) or
// array (the fields in order); the reader's message on failure.
std::variant<AppConfig, std::string> parse_app_config(std::string_view bytes);

}  // namespace tamrik

TAMRIK_RECORD(tamrik::AppConfig, title, version, app_id, width, height);
TAMRIK_RECORD_DEFAULTS(tamrik::AppConfig, "app_id", "width", "height");
