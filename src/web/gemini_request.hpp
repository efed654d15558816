// The request side of text generation: the page's record with its tool declarations, the contents of a
// call (a prompt, or the page's conversation with the model's thought signatures put back), and the body
// posted to generateContent.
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

// The tool types keep the API's own member names (camelCase); the request's own keys are snake_case.
struct GeminiFunctionDeclaration {
    std::string name;
    std::string description;
    Json parameters;  // the parameter schema, passed on as given; null is accepted, a missing key is not
};

struct GeminiTool {
    std::vector<GeminiFunctionDeclaration> functionDeclarations;
};

struct GeminiFunctionCallingConfig {
    std::string mode;  // passed on unchecked ("AUTO", "ANY", "NONE")
    std::optional<std::vector<std::string>> allowed_function_names;
};

struct GeminiToolConfig {
    GeminiFunctionCallingConfig functionCallingConfig;
};

struct GeminiRequest {
    std::optional<std::string> prompt;
    std::optional<std::vector<Json>> contents;  // the API's content objects, passed on member for member
    std::optional<std::uint32_t> max_tokens;
    std::optional<float> temperature;
    std::optional<std::string> system_instruction;
    std::optional<std::vector<GeminiTool>> tools;
    std::optional<GeminiToolConfig> tool_config;
};

inline constexpr std::uint32_t kDefaultMaxTokens = 8192;
inline constexpr float kDefaultTemperature = 0.7F;

// Told to the model whenever the request declares tools (an empty list too), before the page's own
// instruction.
inline constexpr std::string_view kToolInstruction =
    "You are an AI assistant for a desktop application.\n"
    "You have access to various functions that you can call to help users accomplish their goals.\n"
    "Always use the provided function calls to execute actions directly instead of suggesting code or manual "
    "steps to the user.\n"
    "\n"
    "CRITICAL NOTES:\n"
    "- For HTML to PDF/Word: Generate clean HTML with inline styles\n"
    "- File paths: Use ./ for current directory (e.g., './app.db')\n";

// The contents array of the body: the page's contents (which win over a prompt) with thought signatures
// restored, or one turn holding the prompt; or the failure text.
Result<Json> build_gemini_contents(const GeminiRequest& request);

// The body posted to generateContent, its members in the order the API documents them.
Json build_generate_body(const GeminiRequest& request, Json contents);

// The generationConfig member shared by text and inline-data requests; a temperature that is not finite
// is written as null.
Json generation_config(float temperature, std::uint32_t max_output_tokens);

}  // namespace tamrik::gemini_service

TAMRIK_RECORD(tamrik::gemini_service::GeminiFunctionDeclaration, name, description, parameters);
TAMRIK_RECORD(tamrik::gemini_service::GeminiTool, functionDeclarations);
TAMRIK_RECORD(tamrik::gemini_service::GeminiFunctionCallingConfig, mode, allowed_function_names);
TAMRIK_RECORD(tamrik::gemini_service::GeminiToolConfig, functionCallingConfig);
TAMRIK_RECORD(tamrik::gemini_service::GeminiRequest, prompt, contents, max_tokens, temperature, system_instruction,
              tools, tool_config);
