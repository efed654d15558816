#include "core/app_config.hpp"

#include "support/json/json.hpp"

namespace tamrik {

std::variant<AppConfig, std::string> parse_app_config(std::string_view bytes) {
    // With the reader's notes the decoder refuses a field given twice and names where each fault stands.
    json::SourceNotes notes;
    notes.positions = true;
    json::ParseOptions options;
    options.notes = &notes;
    json::ParseError parse_error;
    auto value = json::parse(bytes, &parse_error, options);
    if (!value) return parse_error.message;
    std::string decode_error;
    auto config = record::try_decode<AppConfig>(*value, &decode_error, &notes);
    if (!config) return decode_error;
    return std::move(*config);
}

}  // namespace tamrik
