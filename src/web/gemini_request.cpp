/*
 * Builds the JSON for generateContent in two steps: build_gemini_contents checks the input and
 * yields the contents, and build_generate_body wraps them with the settings, tools and
 * instruction. Only the first step can return a failure, so the caller runs it before the second.
 * generation_config is also used for inline-data requests.
 */
#include "web/gemini_request.hpp"

#include "web/gemini_exchange.hpp"
#include "web/gemini_signatures.hpp"

namespace tamrik::gemini_service {
namespace {

constexpr double kTopP = 0.95;
constexpr int kTopK = 40;
// For text requests only; inline-data requests pass a threshold of their own.
constexpr std::string_view kSafetyThreshold = "BLOCK_MEDIUM_AND_ABOVE";
constexpr std::string_view kInstructionSeparator = "\n\n";

Json text_parts(std::string text) { return Json::array({Json{{"text", std::move(text)}}}); }

// One object is written for each tool, in the order given; an empty list gives an empty array.
Json tools_member(const std::vector<GeminiTool>& tools) {
    Json out = Json::array();
    for (const auto& tool : tools) {
        Json declarations = Json::array();
        for (const auto& declaration : tool.functionDeclarations)
            declarations.push_back(
                {{"name", declaration.name}, {"description", declaration.description}, {"parameters", declaration.parameters}});
        out.push_back({{"functionDeclarations", std::move(declarations)}});
    }
    return out;
}

Json tool_config_member(const GeminiToolConfig& config) {
    Json calling = {{"mode", config.functionCallingConfig.mode}};
    // Tests whether the list is present, not whether it has entries: an empty list is sent as an
    // empty array, an absent one leaves the member out.
    if (const auto& names = config.functionCallingConfig.allowed_function_names) calling["allowed_function_names"] = *names;
    return Json{{"functionCallingConfig", std::move(calling)}};
}

}  // namespace

Result<Json> build_gemini_contents(const GeminiRequest& request) {
    if (request.contents) {
        // An empty contents array fails even when a prompt is given too, as the prompt is looked
        // at only when contents is absent.
        if (request.contents->empty()) return Failure{"contents array is empty"};
        // The request is const, so the signatures are restored in a copy and the page's own
        // contents stay unchanged.
        return restore_thought_signatures(Json(*request.contents));
    }
    if (request.prompt) {
        if (request.prompt->empty()) return Failure{"prompt is required"};
        return Json::array({Json{{"parts", text_parts(*request.prompt)}}});
    }
    return Failure{"Either prompt or contents is required"};
}

Json generation_config(float temperature, std::uint32_t max_output_tokens) {
    // Written as the double of the same value: 0.7 travels as 0.699999988079071.
    return Json{{"temperature", static_cast<double>(temperature)},
                {"maxOutputTokens", max_output_tokens},
                {"topP", kTopP},
                {"topK", kTopK}};
}

Json build_generate_body(const GeminiRequest& request, Json contents) {
    Json body = {{"contents", std::move(contents)},
                 {"generationConfig", generation_config(request.temperature.value_or(kDefaultTemperature),
                                                        request.max_tokens.value_or(kDefaultMaxTokens))},
                 {"safetySettings", safety_settings(kSafetyThreshold)}};
    if (request.tools) body["tools"] = tools_member(*request.tools);
    if (request.tool_config) body["toolConfig"] = tool_config_member(*request.tool_config);

    std::string instruction;
    if (request.tools) instruction = kToolInstruction;
    // The separator is added only between two instructions. With tools and "Be brief" the result
    // is kToolInstruction, a blank line and "Be brief"; without tools it is "Be brief" alone; with
    // neither, systemInstruction is left out.
    if (request.system_instruction && !request.system_instruction->empty()) {
        if (!instruction.empty()) instruction += kInstructionSeparator;
        instruction += *request.system_instruction;
    }
    if (!instruction.empty()) body["systemInstruction"] = {{"parts", text_parts(std::move(instruction))}};
    return body;
}

}  // namespace tamrik::gemini_service
