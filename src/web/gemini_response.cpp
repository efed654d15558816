#include "web/gemini_response.hpp"

namespace tamrik::gemini_service {

Result<GeminiApiResponse> read_gemini_response(std::string_view body) {
    // With the reader's notes the decoder refuses a record field given twice and says where it stands.
    json::SourceNotes notes;
    notes.positions = true;
    json::ParseError parse_error;
    json::ParseOptions options;
    options.max_depth = 128;
    options.max_values = json::kServiceAnswerValues;
    options.notes = &notes;
    auto value = json::parse(body, &parse_error, options);
    if (!value) return Failure{parse_error.message};
    std::string error;
    // The parsed value's strings move into the record: the base64 of an image is held once, not twice.
    auto response = record::try_take<GeminiApiResponse>(std::move(*value), &error, &notes);
    if (!response) return Failure{error};
    return std::move(*response);
}

}  // namespace tamrik::gemini_service
