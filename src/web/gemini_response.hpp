// The answer of a Gemini generateContent call, as every Gemini command reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/expected.hpp"
#include "support/json/json.hpp"
#include "support/json/record.hpp"

namespace tamrik::gemini_service {

struct GeminiInlineData {
    std::string mimeType;
    std::string data;  // Base64 exactly as the API sent it
};

struct GeminiPartFunctionCall {
    std::string name;
    Json args;  // any JSON value, null when absent
};

struct GeminiPart {
    std::optional<std::string> text;
    std::optional<GeminiInlineData> inlineData;
    std::optional<GeminiPartFunctionCall> functionCall;
    std::optional<std::string> thoughtSignature;
};

struct GeminiContent {
    std::optional<std::vector<GeminiPart>> parts;
    std::optional<std::string> role;
};

struct GeminiCandidate {
    GeminiContent content;
    std::optional<std::string> finishReason;
};

struct GeminiUsageMetadata {
    std::uint32_t promptTokenCount = 0;
    std::optional<std::uint32_t> candidatesTokenCount;
    std::uint32_t totalTokenCount = 0;
    std::optional<std::uint32_t> thoughtsTokenCount;
};

struct GeminiApiResponse {
    std::vector<GeminiCandidate> candidates;
    std::optional<GeminiUsageMetadata> usageMetadata;
};

// Reads the whole body of a 2xx answer; the failure is the reader's message.
Result<GeminiApiResponse> read_gemini_response(std::string_view body);

}  // namespace tamrik::gemini_service

TAMRIK_RECORD(tamrik::gemini_service::GeminiInlineData, mimeType, data);
TAMRIK_RECORD(tamrik::gemini_service::GeminiPartFunctionCall, name, args);
TAMRIK_RECORD_DEFAULTS(tamrik::gemini_service::GeminiPartFunctionCall, "args");
TAMRIK_RECORD(tamrik::gemini_service::GeminiPart, text, inlineData, functionCall, thoughtSignature);
TAMRIK_RECORD(tamrik::gemini_service::GeminiContent, parts, role);
TAMRIK_RECORD(tamrik::gemini_service::GeminiCandidate, content, finishReason);
TAMRIK_RECORD(tamrik::gemini_service::GeminiUsageMetadata, promptTokenCount, candidatesTokenCount, totalTokenCount,
              thoughtsTokenCount);
TAMRIK_RECORD(tamrik::gemini_service::GeminiApiResponse, candidates, usageMetadata);
