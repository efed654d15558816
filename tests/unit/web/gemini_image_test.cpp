// gemini_generate_image and gemini_validate_key against a stand-in Gemini server on loopback that records
// every request; the key and models saved through the secret-storage commands (the settings file in a
// scratch data folder, no Secret Service reachable).
#include <gtest/gtest.h>

#include "support/gemini_fixture.hpp"
#include "support/log_capture.hpp"

namespace tamrik {
namespace {

using namespace testing;

// Checks the image command and the key check from the request they post to the reply, the saved
// file and the log. Each test saves or forgets the key, starts a server with a canned answer
// through serve, and calls generate or validate; the server's last recorded request is then
// compared with the expected path, header and body. Both commands read the same stored key, but
// only the image command uses a model chosen by the request or the settings.
const std::string kPngBase64 = "iVBORw0KGgo=";
const std::string kGifBase64 = "R0lGODlh";
// Image requests carry this safety level, whereas the text command's tests expect
// BLOCK_MEDIUM_AND_ABOVE.
const std::string kBlockNone = safety_text("BLOCK_NONE");

// One image as the answer carries it: a type and base64 text, in a part that may stand among text
// parts.
Json inline_part(const std::string& mime, const std::string& data) {
    return Json{{"inlineData", {{"mimeType", mime}, {"data", data}}}};
}
Json image_answer(const Json& parts) { return gemini_answer(parts); }

class GeminiCommandTest : public GeminiFixture {
protected:
    static Reply generate(Json request) { return run("gemini_generate_image", std::move(request)); }
    static Reply validate(Json request) { return run("gemini_validate_key", std::move(request)); }
};

// Optional fields are trimmed, but the prompt and the stored key go out as they are: a prompt of
// three spaces is accepted, and the key keeps its last space. An aspect ratio that is blank after
// trimming leaves out imageConfig altogether. number_of_images 0 and 10 both reach candidateCount
// unchanged, and 1 is the default.
TEST_F(GeminiCommandTest, SendsTheExactBodyWithTheKeyInAHeaderOnly) {
    auto server = serve({{"body", image_answer(Json::array({inline_part("image/png", kPngBase64)})).dump()}});
    save_key("secret key ");
    struct Case {
        Json request;
        std::string body;
    } cases[] = {
        {{{"prompt", "   "}},
         R"({"contents":[{"parts":[{"text":"   "}]}],"generationConfig":{"responseModalities":["IMAGE"],"candidateCount":1},)" +
             kBlockNone + "}"},
        {{{"prompt", "a \"cat\""}, {"number_of_images", 0}, {"aspect_ratio", " 16:9 "}},
         R"({"contents":[{"parts":[{"text":"a \"cat\""}]}],"generationConfig":{"responseModalities":["IMAGE"],"candidateCount":0,)"
         R"("imageConfig":{"aspectRatio":"16:9"}},)" +
             kBlockNone + "}"},
        {{{"prompt", "p"}, {"number_of_images", 10}, {"aspect_ratio", "  "}},
         R"({"contents":[{"parts":[{"text":"p"}]}],"generationConfig":{"responseModalities":["IMAGE"],"candidateCount":10},)" +
             kBlockNone + "}"},
    };
    for (const auto& c : cases) {
        auto reply = generate(c.request);
        ASSERT_TRUE(reply.success()) << reply.error();
        // One server serves all the cases, so the newest request is the one to look at.
        auto received = server->requests().back();
        EXPECT_EQ(received["method"], "POST");
        EXPECT_EQ(body_of(received), c.body);
        EXPECT_EQ(StandInServer::header(received, "x-goog-api-key"), "secret key ");  // as stored
        EXPECT_EQ(StandInServer::header(received, "content-type"), "application/json");
        EXPECT_EQ(received["query"], "");
    }
}

// The request's model comes first, then the stored one, each trimmed, and a blank request model
// counts as not given. In "../../x?key=1#f" the dots stay but each slash becomes %2F, so the name
// cannot climb out of the models path, and the encoded ? and # open no query or fragment.
TEST_F(GeminiCommandTest, TheModelIsOnePathSegmentWithFallbacks) {
    auto server = serve({{"body", image_answer(Json::array({inline_part("image/png", kPngBase64)})).dump()}});
    save_key("k");
    save_image_model(" stored-model ");
    LogCapture log;
    struct Case {
        Json model;
        std::string path;
    } cases[] = {
        {nullptr, "/v1beta/models/stored-model:generateContent"},
        {"   ", "/v1beta/models/stored-model:generateContent"},
        {" asked ", "/v1beta/models/asked:generateContent"},
        {"../../x?key=1#f", "/v1beta/models/..%2F..%2Fx%3Fkey%3D1%23f:generateContent"},
    };
    for (const auto& c : cases) {
        Json request = {{"prompt", "p"}};
        // Null in the table means that the member is left out of the request, not that a null is
        // sent.
        if (!c.model.is_null()) request["model"] = c.model;
        ASSERT_TRUE(generate(request).success());
        EXPECT_EQ(server->requests().back()["path"], c.path);
    }
    auto lines = log.texts("gemini_service");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "info Using image generation model: asked"), lines.end());
}

TEST_F(GeminiCommandTest, CollectsInlineImagesAndSavesTheFirst) {
    // A text part stands between the two images to show that it is skipped and that the images
    // keep their order.
    Json answer = image_answer(Json::array(
        {inline_part("image/png", kPngBase64), {{"text", "here you go"}}, inline_part("image/gif", kGifBase64)}));
    auto server = serve({{"body", answer.dump()}, {"headers", {{"Content-Type", "application/json; charset=UTF-8"}}}});
    save_key("k");
    LogCapture log;
    auto unsaved = generate({{"prompt", "two"}});
    ASSERT_TRUE(unsaved.success()) << unsaved.error();
    EXPECT_EQ(json::write(unsaved.data()),
              R"([{"data":"iVBORw0KGgo=","mime_type":"image/png","prompt":"two"},{"data":"R0lGODlh","mime_type":"image/gif","prompt":"two"}])");

    // Neither folder exists yet, so saving has to create them. The name ends in .jpg while the
    // image is a PNG: the path is used as given and the bytes are not converted.
    const std::string target = folder / "new/folders/out.jpg";
    auto saved = generate({{"prompt", "two"}, {"output_path", target}});
    ASSERT_TRUE(saved.success()) << saved.error();
    // Only the first image is written, so only the first entry gets an image_path; without
    // output_path neither entry has one.
    EXPECT_EQ(saved.data()[0]["image_path"], target);
    EXPECT_FALSE(saved.data()[1].contains("image_path"));
    // The eight bytes that kPngBase64 stands for, which proves that the file holds the decoded
    // image and not its base64 text.
    EXPECT_EQ(read_bytes(target), "\x89PNG\r\n\x1a\n");
    auto lines = log.texts("gemini_service");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "info Saved generated image to: " + target), lines.end());
    EXPECT_EQ(lines.back(), "info Gemini image generation successful: 2 images");
    // Image data must stay out of the log, which reports the count and the path instead.
    for (const auto& line : lines) EXPECT_EQ(line.find(kPngBase64), std::string::npos) << line;
}

// Covers error statuses, unreadable JSON, an empty candidate list, an answer of text only and bad
// base64. As with text, a 403 gets the hint about the key unless the message already names the API
// key. An empty error body reads "no details".
TEST_F(GeminiCommandTest, FailuresOfTheAnswer) {
    save_key("k");
    const std::string target = folder / "never.png";
    struct Case {
        Json route;
        Json request;
        std::string error;  // a prefix when it ends with "*"
    } cases[] = {
        {{{"status", 403}, {"body", R"({"error":{"message":"Permission denied"}})"}}, {{"prompt", "p"}},
         "Gemini API error (403 Forbidden): Permission denied Check that your Gemini API key can use the Gemini API."},
        {{{"status", 403}, {"body", R"({"error":{"message":"API key not valid"}})"}}, {{"prompt", "p"}},
         "Gemini API error (403 Forbidden): API key not valid"},
        {{{"status", 429}, {"body", "quota"}}, {{"prompt", "p"}}, "Gemini API error (429 Too Many Requests): quota"},
        {{{"status", 500}, {"body", ""}}, {{"prompt", "p"}}, "Gemini API error (500 Internal Server Error): no details"},
        {{{"body", "{not json"}}, {{"prompt", "p"}}, "Failed to parse response: *"},
        {{{"body", R"({"candidates":[]})"}}, {{"prompt", "p"}}, "No response candidates from Gemini Image Generation"},
        {{{"body", image_answer(Json::array({{{"text", "no"}}})).dump()}}, {{"prompt", "p"}}, "No images found in response"},
        {{{"body", image_answer(Json::array({inline_part("image/png", "not base64!")})).dump()}},
         {{"prompt", "p"}, {"output_path", target}}, "Failed to decode base64 image: *"},
    };
    for (const auto& c : cases) {
        auto server = serve(c.route);
        expect_error(generate(c.request).error(), c.error);
    }
    // The base64 case asks for this path, so a decoding failure must leave no file behind.
    EXPECT_FALSE(exists(target));

    auto raw = serve({{"body", "{not json"}});
    // Unlike the text command, this one hands the parser's message and the raw answer on to the
    // page, so the end is checked here and the start in the table above.
    EXPECT_TRUE(generate({{"prompt", "p"}}).error().ends_with(". Raw response: {not json")) ;
    serve_closed_port();
    auto refused = generate({{"prompt", "p"}});
    EXPECT_TRUE(refused.error().starts_with("Request failed: Failed to connect to 127.0.0.1")) << refused.error();
}

TEST_F(GeminiCommandTest, WithoutAKeyNothingIsSent) {
    auto server = serve({{"body", "{}"}});
    forget_key();
    // The prompt is empty as well, so this fixes the order of the checks: the key comes first, and
    // the complaint about the prompt appears only once a key is saved. For the key check a blank
    // api_key is treated as none and, with nothing stored either, gives the same message.
    EXPECT_EQ(generate({{"prompt", ""}}).error(), kGeminiKeyMissing);
    EXPECT_EQ(validate(Json::object()).error(), kGeminiKeyMissing);
    EXPECT_EQ(validate({{"api_key", "   "}}).error(), kGeminiKeyMissing);
    EXPECT_TRUE(server->requests().empty());
    save_key("k");
    EXPECT_EQ(generate({{"prompt", ""}}).error(), "Prompt is required");
    EXPECT_TRUE(server->requests().empty());
}

// A status other than 200 in the table is a successful reply with the value false, even 429 and
// 500; only a failed connection is an error. The body "{}" holds no answer, so the status alone
// decides. A typed key is trimmed and goes before the stored one, while null, empty or absent
// falls back to "stored-key".
TEST_F(GeminiCommandTest, KeyCheckAnswersWhetherTheApiAcceptedTheKey) {
    save_key("stored-key");
    save_text_model("some-text-model");
    struct Case {
        int status;
        Json request;
        bool valid;
        std::string key_sent;
    } cases[] = {
        {200, {{"api_key", "  typed-key \t"}}, true, "typed-key"},
        {200, Json::object(), true, "stored-key"},
        {429, {{"api_key", "typed"}}, false, "typed"},
        {500, {{"api_key", nullptr}}, false, "stored-key"},
        {403, {{"api_key", ""}}, false, "stored-key"},
    };
    LogCapture log;
    for (const auto& c : cases) {
        auto server = serve({{"status", c.status}, {"body", "{}"}});
        auto reply = validate(c.request);
        ASSERT_TRUE(reply.success()) << reply.error();
        EXPECT_EQ(reply.data(), c.valid);
        auto received = server->requests().back();
        // The check keeps to the built-in model although another text model was saved, so a wrong
        // model name in the settings cannot make a good key look bad.
        EXPECT_EQ(received["path"], "/v1beta/models/gemini-3-flash-preview:generateContent");
        EXPECT_EQ(received["query"], "");
        EXPECT_EQ(StandInServer::header(received, "x-goog-api-key"), c.key_sent);
        EXPECT_EQ(body_of(received),
                  R"({"contents":[{"parts":[{"text":"Hi"}]}],"generationConfig":{"maxOutputTokens":5}})");
    }
    // A checked key is not stored.
    EXPECT_EQ(call_reply("keyring_get_gemini_key", Json::object()).data(), "stored-key");
    // Both typed keys contain "typed", so one search covers them.
    for (const auto& line : log.texts("gemini_service")) EXPECT_EQ(line.find("typed"), std::string::npos) << line;
    serve_closed_port();
    EXPECT_TRUE(validate({{"api_key", "k"}}).error().starts_with("Connection error: Failed to connect to 127.0.0.1"));
}

}  // namespace
}  // namespace tamrik
