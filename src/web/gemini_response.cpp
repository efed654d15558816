#include "web/gemini_response.hpp"

namespace tamrik::gemini_service {

Result<GeminiApiResponse> read_gemini_response(std::string_view body) {
    // Duplicate members are refused where the reader can tell: in the answer itself and in its usage counts.
    static const std::vector<std::string> answer_fields = record::field_names<GeminiApiResponse>();
    static const std::vector<std::string> usage_fields = record::field_names<GeminiUsageMetadata>();
    json::ParseError parse_error;
    json::ParseOptions options;
    options.max_depth = 128;
    options.unique_top_level_keys = &answer_fields;
    options.unique_member = "usageMetadata";
    options.unique_member_keys = &usage_fields;
    auto value = json::parse(body, &parse_error, options);
    if (!value) return Failure{parse_error.message};
    std::string error;
    auto response = record::try_decode<GeminiApiResponse>(*value, &error);
    if (!response) return Failure{error};
    return std::move(*response);
}

}  // namespace tamrik::gemini_service
