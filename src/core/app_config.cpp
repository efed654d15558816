#include "core/app_config.hpp"

#include "support/json.hpp"

namespace tamrik {

std::variant<AppConfig, std::string> parse_app_config(std::string_view bytes) {
    static const std::vector<std::string> fields = record::field_names<AppConfig>();
    json::ParseOptions options;
    options.unique_top_level_keys = &fields;
    json::ParseError parse_error;
    auto value = json::parse(bytes, &parse_error, options);
    if (!value) return parse_error.message;
    // The decoder works on the parsed value, so its faults carry no line and column.
    std::string decode_error;
    auto config = record::try_decode<AppConfig>(*value, &decode_error);
    if (!config) return decode_error;
    return std::move(*config);
}

}  // namespace tamrik
