// The set-up of the Gemini command tests: the key and models saved through the secret-storage commands,
// and a stand-in Gemini server on loopback that records every request.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/json/json.hpp"
#include "support/reply.hpp"
#include "support/scratch_folder.hpp"
#include "support/stand_in_server.hpp"
#include "support/stored_key_fixture.hpp"
#include "support/text/base64.hpp"
#include "web/service_origin.hpp"

namespace tamrik::testing {

inline const std::string kGeminiKeyMissing =
    "Gemini API key not configured. Please set it in Settings > Gemini API Configuration.";

// The safetySettings member of a request body, every category with this threshold.
inline std::string safety_text(const std::string& threshold) {
    std::string text = R"("safetySettings":[)";
    for (const char* category : {"HARM_CATEGORY_DANGEROUS_CONTENT", "HARM_CATEGORY_HATE_SPEECH", "HARM_CATEGORY_HARASSMENT",
                                 "HARM_CATEGORY_SEXUALLY_EXPLICIT"})
        text += std::string(text.back() == '[' ? "" : ",") + R"({"category":")" + category + R"(","threshold":")" + threshold + R"("})";
    return text + "]";
}

// A 200 answer whose one candidate holds these parts, with this finish reason (none for null).
inline Json gemini_answer(const Json& parts, const Json& finish_reason = "STOP") {
    Json candidate = {{"content", {{"parts", parts}, {"role", "model"}}}};
    if (!finish_reason.is_null()) candidate["finishReason"] = finish_reason;
    return Json{{"candidates", Json::array({candidate})}};
}

class GeminiFixture : public StoredKeyFixture {
protected:
    static void save_key(const std::string& key) { store("keyring_set_gemini_key", {{"api_key", key}}); }
    static void forget_key() { call_reply("keyring_delete_gemini_key", Json::object()); }
    static void save_text_model(const std::string& model) { store("keyring_set_gemini_text_model", {{"model", model}}); }
    static void save_image_model(const std::string& model) { store("keyring_set_gemini_image_model", {{"model", model}}); }

    // A stand-in answering every path with the route, and the shell pointed at it.
    static std::unique_ptr<StandInServer> serve(Json route) {
        auto server = std::make_unique<StandInServer>(Json{{"*", std::move(route)}});
        service_origin::testing::set_gemini(server->origin());
        return server;
    }
    // A stand-in that answered once and is gone: its port is closed.
    static void serve_closed_port() { serve(Json::object()); }

    static Reply run(const std::string& command, Json request) {
        return call_reply(command, Json{{"request", std::move(request)}});
    }
    // The body bytes of a recorded request.
    static std::string body_of(const Json& received) { return *base64::decode(received["body_b64"].get<std::string>()); }

    ScratchFolder folder;
};

// Whether the text matches a pattern in which each "*" stands for any run of characters.
inline bool matches(std::string_view text, std::string_view pattern) {
    const std::size_t star = pattern.find('*');
    if (star == std::string_view::npos) return text == pattern;
    if (!text.starts_with(pattern.substr(0, star))) return false;
    text.remove_prefix(star);
    pattern.remove_prefix(star + 1);
    for (std::size_t at = 0; at <= text.size(); ++at)
        if (matches(text.substr(at), pattern)) return true;
    return false;
}
inline void expect_error(const std::string& error, const std::string& pattern) {
    EXPECT_TRUE(matches(error, pattern)) << error << "\n  does not match " << pattern;
}

}  // namespace tamrik::testing
