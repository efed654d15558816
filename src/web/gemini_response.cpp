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
    auto response = record::try_decode<GeminiApiResponse>(*value, &error, &notes);
    if (!response) return Failure{error};
    return std::move(*response);
}

}  // namespace tamrik::gemini_service
