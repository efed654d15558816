// gemini_analyze_image and gemini_transcribe_audio against a stand-in Gemini server on loopback: the
// checks made before anything is sent, the exact body with the media, and the reading of the answer.
// Images are sample files that Debian's SDL2_image tests ship; their Base64 is made by Python's codec.
#include <gtest/gtest.h>

#include "support/gemini_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/run_program.hpp"

namespace tamrik {
namespace {

using namespace testing;

// The trailing slash matters: copy_sample puts a sample's file name straight after it.
const std::string kSamples = "/usr/libexec/installed-tests/SDL2_image/";
// inline_body puts this text between a comma and the body's closing brace, so it has to be whole
// JSON members with no comma at either end.
const std::string kBlockNone = safety_text("BLOCK_NONE");
// The prompt is held in two halves because the sentence naming the language goes between them. The
// second half begins with its own space, so the two also join correctly when no language is given.
const std::string kTranscription =
    "Transcribe the speech in this audio exactly as spoken, in the language spoken.";
const std::string kTranscriptionEnd =
    " Reply with the transcription only: no quotes, labels or comments. If there is no intelligible speech, reply "
    "exactly [no speech]";

// An encoder outside the program gives the expected Base64, so an error in the program's own
// encoder cannot hide on both sides of the comparison. The path goes in as an argument, which
// spares it any quoting inside the script, and sys.stdout.write adds no newline that would end up
// in the expected body.
std::string python_base64(const std::string& path) {
    auto result = run_program({"/usr/bin/python3", "-c",
                               "import base64,sys; sys.stdout.write(base64.b64encode(open(sys.argv[1],'rb').read()).decode())", path});
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out;
}

// The expected body is built as text and compared as text, so the order of members and the
// spelling of numbers count too. Only the prompt is quoted and escaped here; mime and data go in
// as they are. Temperature and tokens are strings so that a case can ask for exactly 0.0 or null.
// A tail must begin with its own comma.
std::string inline_body(const std::string& prompt, const std::string& mime, const std::string& data, const std::string& temperature,
                        const std::string& tokens, const std::string& tail = "") {
    return R"({"contents":[{"parts":[{"text":)" + json::write(prompt) + R"(},{"inline_data":{"mime_type":")" + mime +
           R"(","data":")" + data + R"("}}]}],"generationConfig":{"temperature":)" + temperature + R"(,"maxOutputTokens":)" +
           tokens + R"(,"topP":0.95,"topK":40},)" + kBlockNone + tail + "}";
}

Json text_answer(const std::string& text) { return gemini_answer(Json::array({{{"text", text}}})); }

class GeminiMediaTest : public GeminiFixture {
protected:
    // The model's name is saved with a space on each side, while the tests expect the bare name in
    // the request's path: the spaces must be gone before the URL is built.
    void SetUp() override {
        save_key("media-key");
        save_text_model(" vision-model ");
    }
    static Reply analyze(Json request) { return run("gemini_analyze_image", std::move(request)); }
    static Reply transcribe(Json request) { return run("gemini_transcribe_audio", std::move(request)); }
    // The sample's bytes are kept but the name is the caller's, which lets a test choose the
    // extension that decides the type sent.
    std::string copy_sample(const std::string& sample, const std::string& name) const {
        return folder.write(name, read_bytes(kSamples + sample));
    }
};

// The type comes from the last extension, in either case of letters: Photo.JPG goes as image/jpeg
// and scan.tar.png as image/png. The content is not looked at, so note.gif, which holds plain
// text, is still sent as image/gif.
TEST_F(GeminiMediaTest, AnImageIsSentWithTheTypeOfItsNameAndTheTextModel) {
    const std::string jpeg = copy_sample("sample.jpg", "Photo.JPG");
    const std::string png = copy_sample("sample.png", "scan.tar.png");
    const std::string webp = copy_sample("sample.webp", "pic.webp");
    const std::string note = folder.write("note.gif", "plain text");
    // The cases fix the defaults and bounds. Without max_tokens 8192 is sent; 500 is raised to
    // 2000, while 2000 and 2001 pass unchanged. The default temperature is 0.4 held as a float,
    // which prints as 0.4000000059604645 once widened; 1e39 is beyond a float's range, becomes
    // infinity and is written as null. An empty system_instruction is left out, but one of two
    // spaces is sent as it stands.
    struct Case {
        Json request;
        std::string body;
    } cases[] = {
        {{{"image_path", jpeg}, {"prompt", "What is this?"}},
         inline_body("What is this?", "image/jpeg", python_base64(jpeg), "0.4000000059604645", "8192")},
        {{{"image_path", png}, {"prompt", ""}, {"max_tokens", 500}, {"temperature", 0}, {"system_instruction", ""}},
         inline_body("", "image/png", python_base64(png), "0.0", "2000")},
        {{{"image_path", webp}, {"prompt", "p"}, {"max_tokens", 2001}, {"temperature", 1e39}, {"system_instruction", "  "}},
         inline_body("p", "image/webp", python_base64(webp), "null", "2001", R"(,"systemInstruction":{"parts":[{"text":"  "}]})")},
        {{{"image_path", note}, {"prompt", "p"}, {"max_tokens", 2000}, {"unknown", 1}},
         inline_body("p", "image/gif", "cGxhaW4gdGV4dA==", "0.4000000059604645", "2000")},
    };
    for (const auto& c : cases) {
        // Each case has its own server, so the request at index 0 is the one this case sent.
        auto server = serve({{"body", text_answer("A picture").dump()}});
        auto reply = analyze(c.request);
        ASSERT_TRUE(reply.success()) << reply.error();
        EXPECT_EQ(json::write(reply.data()), R"({"text":"A picture","usage":null,"function_calls":null})");
        auto received = server->requests().at(0);
        EXPECT_EQ(body_of(received), c.body) << c.request["image_path"];
        EXPECT_EQ(received["path"], "/v1beta/models/vision-model:generateContent");
        // The key travels in the header checked below and must not show in the URL.
        EXPECT_EQ(received["query"], "");
        EXPECT_EQ(StandInServer::header(received, "x-goog-api-key"), "media-key");
    }
}

// The cases fix the order of the checks. A bmp without a prompt is rejected for the missing field,
// before its format matters; missing.bmp is reported as not found, before its unsupported
// extension; and album.png, a directory, passes both checks and fails only when it is read. A name
// such as .png counts as having no extension.
TEST_F(GeminiMediaTest, ImageChecksComeBeforeAnyRequest) {
    const std::string unsupported = "Unsupported image format. Supported: jpg, jpeg, png, gif, webp";
    const std::string bmp = folder.write("picture.bmp", "BM");
    const std::string hidden = folder.write(".png", "x");
    const std::string bare = folder.write("image", "x");
    std::filesystem::create_directory(folder / "album.png");
    struct Case {
        Json request;
        std::string error;
    } cases[] = {
        {{{"image_path", folder / "missing.bmp"}, {"prompt", "p"}}, "Image file not found: " + (folder / "missing.bmp")},
        {{{"image_path", folder / "no/such.png"}, {"prompt", "p"}}, "Image file not found: " + (folder / "no/such.png")},
        {{{"image_path", bmp}, {"prompt", "p"}}, unsupported},
        {{{"image_path", hidden}, {"prompt", "p"}}, unsupported},
        {{{"image_path", bare}, {"prompt", "p"}}, unsupported},
        {{{"image_path", folder / "album.png"}, {"prompt", "p"}}, "Failed to read image file: Is a directory (os error 21)"},
        {{{"image_path", bmp}}, "rejected: *missing field `prompt`*"},
        {{{"prompt", "p"}}, "rejected: *missing field `image_path`*"},
    };
    // This server would answer with success, so a check that let a request through would show both
    // in the error and in the list of requests.
    auto server = serve({{"body", text_answer("never").dump()}});
    LogCapture log;
    for (const auto& c : cases) expect_error(analyze(c.request).error(), c.error);
    EXPECT_TRUE(server->requests().empty());
    // Eight requests are made but six reach the service: the two with a missing field are rejected
    // earlier and log nothing here, which leaves 18 lines.
    auto lines = log.texts("gemini_service");
    ASSERT_EQ(lines.size(), 6u * 3);  // two info lines and one error line for each failure that ran
    EXPECT_EQ(lines[0], "info Gemini image analysis request for: " + (folder / "missing.bmp"));
    EXPECT_EQ(lines[1], "info Starting Gemini image analysis for: " + (folder / "missing.bmp"));
    EXPECT_EQ(lines[2], "error Gemini image analysis failed: Image file not found: " + (folder / "missing.bmp"));

    // The image is now a good one, so the missing key is all that can stop the call.
    forget_key();
    const std::string png = copy_sample("sample.png", "fine.png");
    EXPECT_EQ(analyze({{"image_path", png}, {"prompt", "p"}}).error(), kGeminiKeyMissing);
    EXPECT_TRUE(server->requests().empty());
}

// The first case also fixes two conversions: the code fence around the text is removed, and a
// usage without a count for the answer gives completion_tokens 0, the thinking tokens being
// neither reported nor added. When the first part has no text the finish reason picks the error,
// even if a later part has some.
TEST_F(GeminiMediaTest, OnlyTheFirstPartOfTheFirstCandidateIsTheAnswer) {
    const std::string png = copy_sample("sample.png", "a.png");
    Json with_usage = text_answer("```json\n{\"label\":\"cat\"}\n```");
    with_usage["usageMetadata"] = {{"promptTokenCount", 5}, {"totalTokenCount", 7}, {"thoughtsTokenCount", 1}};
    struct Case {
        Json answer;
        std::string outcome;  // the data as JSON, or the error
    } cases[] = {
        {with_usage, R"({"text":"{\"label\":\"cat\"}","usage":{"prompt_tokens":5,"completion_tokens":0,"total_tokens":7},"function_calls":null})"},
        {gemini_answer(Json::array({{{"text", "first"}}, {{"text", "second"}}})), R"({"text":"first","usage":null,"function_calls":null})"},
        {gemini_answer(Json::array({{{"functionCall", {{"name", "f"}}}}, {{"text", "second"}}}), "SAFETY"),
         "Gemini blocked the answer with its safety filters"},
        {gemini_answer(Json::array({{{"text", ""}}}), "MAX_TOKENS"), "Gemini's answer was cut off by the token limit (max_tokens)"},
        {parse(R"({"candidates":[]})"), "Gemini returned no answer"},
    };
    for (const auto& c : cases) {
        auto server = serve({{"body", c.answer.dump()}});
        auto reply = analyze({{"image_path", png}, {"prompt", "p"}});
        EXPECT_EQ(reply.success() ? json::write(reply.data()) : reply.error(), c.outcome);
    }
    // A message inside a JSON error is taken out of it, while a body that is not JSON is quoted as
    // it came. A 403 also gets advice about the key. An answer with no candidates member is a
    // parse failure, unlike the empty list above, which means no answer.
    struct Failure {
        Json route;
        std::string error;
    } failures[] = {
        {{{"status", 400}, {"body", R"({"error":{"message":"Unsupported MIME type"}})"}},
         "Gemini API error (400 Bad Request): Unsupported MIME type"},
        {{{"status", 403}, {"body", "denied"}},
         "Gemini API error (403 Forbidden): denied Check that your Gemini API key can use the Gemini API."},
        {{{"body", "not json"}}, "Failed to parse response: *. Raw response: not json"},
        {{{"body", R"({"usageMetadata":{"promptTokenCount":1,"totalTokenCount":1}})"}}, "Failed to parse response: missing field `candidates`*"},
    };
    LogCapture log;
    for (const auto& c : failures) {
        auto server = serve(c.route);
        expect_error(analyze({{"image_path", png}, {"prompt", "p"}}).error(), c.error);
    }
    // Nothing answers from here on, so the next call fails while connecting, before there is any
    // status to report.
    serve_closed_port();
    expect_error(analyze({{"image_path", png}, {"prompt", "p"}}).error(), "Request failed: Failed to connect to 127.0.0.1*");
    auto lines = log.texts("gemini_service");
    // The log keeps the whole error body, where the reply held only its message. The line is
    // searched for because the other failures log to the same capture.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        R"(error Gemini inline-data request failed with status 400 Bad Request: {"error":{"message":"Unsupported MIME type"}})"),
              lines.end());
}

// The type is cut at the semicolon, trimmed and put in lower case, and audio/ with nothing after
// it is accepted. A language goes into the prompt untrimmed, so " de " leaves its spaces there,
// but one that is empty or only spaces adds no sentence. The Base64 is passed on unchanged, with
// temperature 0.0 and 8192 tokens.
TEST_F(GeminiMediaTest, ARecordingIsSentWithItsBareTypeAndTheTranscriptionPrompt) {
    struct Case {
        Json request;
        std::string mime;
        std::string prompt;
    } cases[] = {
        {{{"audio_base64", "T2dnUw=="}, {"mime_type", "audio/webm;codecs=opus"}}, "audio/webm", kTranscription + kTranscriptionEnd},
        {{{"audio_base64", "T2dnUw=="}, {"mime_type", " Audio/OGG "}, {"language", " de "}}, "audio/ogg",
         kTranscription + " The speaker uses this language:  de ." + kTranscriptionEnd},
        {{{"audio_base64", "T2dnUw=="}, {"mime_type", "audio/"}, {"language", "  "}}, "audio/", kTranscription + kTranscriptionEnd},
        {{{"audio_base64", "T2dnUw=="}, {"mime_type", "audio/wav"}, {"language", ""}}, "audio/wav", kTranscription + kTranscriptionEnd},
    };
    for (const auto& c : cases) {
        auto server = serve({{"body", text_answer("Hallo Welt").dump()}});
        auto reply = transcribe(c.request);
        ASSERT_TRUE(reply.success()) << reply.error();
        // The data is the bare string, not an object with text and usage as for an image.
        EXPECT_EQ(reply.data(), "Hallo Welt");
        auto received = server->requests().at(0);
        EXPECT_EQ(body_of(received), inline_body(c.prompt, c.mime, "T2dnUw==", "0.0", "8192"));
        EXPECT_EQ(received["path"], "/v1beta/models/vision-model:generateContent");
    }
}

// The type is checked before the recording: an empty one with video/webm is refused for its type.
// What counts is the start of the trimmed type, so audio/x after a semicolon does not help, and
// the error quotes the type as it was given. The length limit is on the Base64 text: 19 MiB is
// 19922944 characters, and one more is too long.
TEST_F(GeminiMediaTest, TranscriptionChecksAndAnswers) {
    const std::string too_long = "Recording too long: keep each recording under ~10 minutes";
    struct Check {
        Json request;
        std::string error;
    } checks[] = {
        {{{"audio_base64", ""}, {"mime_type", "video/webm"}}, "Unsupported mime_type 'video/webm': expected an audio/* type"},
        {{{"audio_base64", "AAAA"}, {"mime_type", " image/png;audio/x"}}, "Unsupported mime_type ' image/png;audio/x': expected an audio/* type"},
        {{{"audio_base64", ""}, {"mime_type", "audio/ogg"}}, "audio_base64 is empty"},
        {{{"audio_base64", std::string(19922945, 'A')}, {"mime_type", "audio/ogg"}}, too_long},
        {{{"mime_type", "audio/ogg"}}, "rejected: *missing field `audio_base64`*"},
    };
    // The checks and the longest recording share this server. As the checks send nothing, the
    // request at index 0 further down is the longest recording's.
    auto server = serve({{"body", text_answer("[no speech]").dump()}});
    {
        LogCapture log;
        for (const auto& c : checks) expect_error(transcribe(c.request).error(), c.error);
        EXPECT_TRUE(server->requests().empty());
        auto lines = log.texts("gemini_service");
        // The fifth check lacks a field and never reaches the service, so it logs nothing; index 2
        // is therefore the third check, the empty recording.
        ASSERT_EQ(lines.size(), 4u);  // one error line for each failure that ran
        EXPECT_EQ(lines[2], "error Gemini transcription failed: audio_base64 is empty");
    }
    // The largest recording accepted is sent whole.
    auto longest = transcribe({{"audio_base64", std::string(19922944, 'A')}, {"mime_type", "audio/ogg"}});
    ASSERT_TRUE(longest.success()) << longest.error();
    // The marker for no speech becomes an empty text and still counts as success.
    EXPECT_EQ(longest.data(), "");
    // The quotes on both sides make the match cover the whole value, so neither a shortened nor a
    // lengthened recording would pass.
    EXPECT_NE(body_of(server->requests().at(0)).find("\"data\":\"" + std::string(19922944, 'A') + "\""), std::string::npos);

    // The marker is recognised after trimming but only in its exact letters, so "[No speech]" is
    // returned as ordinary text. An answer that is empty to begin with is an error, unlike the
    // marker, which gives an empty transcription.
    struct Answer {
        Json answer;
        std::string outcome;  // the data, or the error after "error: "
    } answers[] = {
        {text_answer("  [no speech]\n"), ""},
        {text_answer("[No speech]"), "[No speech]"},
        {text_answer("```\nGuten Tag\n```"), "Guten Tag"},
        {text_answer(""), "error: Gemini returned an empty answer: try rephrasing the request"},
    };
    for (const auto& c : answers) {
        auto answering = serve({{"body", c.answer.dump()}});
        // A capture for each answer keeps the count of error lines below to this one call.
        LogCapture log;
        auto reply = transcribe({{"audio_base64", "T2dnUw=="}, {"mime_type", "audio/ogg"}});
        // The prefix keeps an error from being taken for a transcription with the same words.
        EXPECT_EQ(reply.success() ? reply.data().get<std::string>() : "error: " + reply.error(), c.outcome);
        std::size_t errors = 0;
        // Only error lines are counted, so lines of other levels do not matter: a failure must log
        // exactly one error and a success none.
        for (const auto& line : log.texts("gemini_service")) errors += line.starts_with("error ");
        EXPECT_EQ(errors, reply.success() ? 0u : 1u);
    }
}

}  // namespace
}  // namespace tamrik
