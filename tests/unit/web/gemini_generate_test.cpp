// gemini_generate against a stand-in Gemini server on loopback that records every request: the exact
// body posted, the reading of the answer, the failures, and the thought signatures carried from one call
// into the conversation the page sends back.
#include <gtest/gtest.h>

#include "support/gemini_fixture.hpp"
#include "support/log_capture.hpp"

namespace tamrik {
namespace {

using namespace testing;

// Runs the text command end to end and compares both sides of the exchange as text: the body that
// reaches the server and the reply that goes back to the page. A test saves a key, and a model
// where that matters, then calls serve for the canned answer and generate for the request, and
// reads the server's recorded requests and the Reply. Expected bodies are joined from the
// constants below in the order contents, generationConfig, safety text, tools, toolConfig,
// systemInstruction, so a changed member order fails just like a changed value. sent_body does the
// whole round in one step where only the request matters.
const std::string kSafety = safety_text("BLOCK_MEDIUM_AND_ABOVE");
// The built-in instruction, as JSON string content.
const std::string kToolInstruction =
    R"(You are an AI assistant for a desktop application.\n)"
    R"(You have access to various functions that you can call to help users accomplish their goals.\n)"
    R"(Always use the provided function calls to execute actions directly instead of suggesting code or manual steps to the user.\n)"
    R"(\nCRITICAL NOTES:\n)"
    R"(- For HTML to PDF/Word: Generate clean HTML with inline styles\n)"
    R"(- File paths: Use ./ for current directory (e.g., './app.db')\n)";
// Expected in the first function-call part of a model turn when no signature is cached for that
// name and those arguments; the last test has two such turns.
const std::string kFallback = "famd_rvcoskj_aknooupdq_lzbjjtpts";

// Both values come in as ready JSON text, because the exact spelling is under test: "0.0" and "0"
// would be the same number but not the same body. topP and topK are the same for each request. The
// trailing comma lets the safety text follow directly.
std::string config(const std::string& temperature, const std::string& tokens) {
    return R"("generationConfig":{"temperature":)" + temperature + R"(,"maxOutputTokens":)" + tokens +
           R"(,"topP":0.95,"topK":40},)";
}
const std::string kHelloContents = R"({"contents":[{"parts":[{"text":"Hello"}]}],)";
// Holds two members that must not reach the server: "extra" inside the declaration and
// "googleSearch" beside the list. kToolText is the same tool as sent, with both gone and the
// declaration's members still in the order name, description, parameters.
const Json kTool = {{"functionDeclarations",
                     Json::array({{{"name", "read_file"},
                                   {"description", "Reads a file"},
                                   {"parameters", {{"type", "object"}, {"properties", {{"path", {{"type", "string"}}}}}}},
                                   {"extra", true}}})},
                    {"googleSearch", Json::object()}};
const std::string kToolText =
    R"("tools":[{"functionDeclarations":[{"name":"read_file","description":"Reads a file",)"
    R"("parameters":{"type":"object","properties":{"path":{"type":"string"}}}}]}])";

// Adds the command's name and a one-call way to get at the posted body; saving keys and models,
// starting servers and comparing errors come from the base fixture.
class GeminiGenerateTest : public GeminiFixture {
protected:
    static Reply generate(Json request) { return run("gemini_generate", std::move(request)); }
    // Answers with the given parts once and gives the body the shell sent.
    static std::string sent_body(Json request) {
        // The answer holds one plain text part, so the call succeeds and a test that uses this
        // helper can fail only over the request.
        auto server = serve({{"body", gemini_answer(Json::array({{{"text", "ok"}}})).dump()}});
        auto reply = generate(std::move(request));
        // EXPECT rather than ASSERT, since a fatal assertion returns without a value and so cannot
        // stand in a function that returns a string. That is also why an empty request list is
        // checked below before back() is used.
        EXPECT_TRUE(reply.success()) << reply.error();
        auto requests = server->requests();
        return requests.empty() ? std::string() : body_of(requests.back());
    }
};

// Pins the defaults, the limits of the numbers and the members that appear only under a condition.
// An empty system_instruction leaves systemInstruction out, unless tools are given, where the
// built-in instruction then stands alone without the blank line that would join the page's text to
// it. A null allowed_function_names is dropped, while an unknown mode such as "auto?" passes
// unchanged.
TEST_F(GeminiGenerateTest, PostsTheExactBodyToTheStoredTextModelWithTheKeyInAHeader) {
    save_key("gen-key");
    save_text_model("  my-model  ");
    // The temperature goes through a float: the default 0.7 becomes 0.699999988079071 when widened
    // to a double, whereas 0.25 is exact in binary and stays 0.25. 1e39 lies above the float range
    // of about 3.4e38, and the body then carries null. For max_tokens, 0 and 4294967295, the
    // largest 32-bit unsigned value, are both sent as given, not replaced by the default 8192.
    struct Case {
        Json request;
        std::string body;
    } cases[] = {
        {{{"prompt", "Hello"}}, kHelloContents + config("0.699999988079071", "8192") + kSafety + "}"},
        {{{"prompt", "Hello"}, {"temperature", 0}, {"max_tokens", 0}, {"system_instruction", "Be brief"}},
         kHelloContents + config("0.0", "0") + kSafety + R"(,"systemInstruction":{"parts":[{"text":"Be brief"}]}})"},
        {{{"prompt", "Hello"}, {"temperature", 1}, {"max_tokens", 4294967295u}, {"system_instruction", ""}},
         kHelloContents + config("1.0", "4294967295") + kSafety + "}"},
        {{{"prompt", "Hello"}, {"temperature", 1e39}}, kHelloContents + config("null", "8192") + kSafety + "}"},
        {{{"prompt", " "}, {"temperature", 0.25}},
         R"({"contents":[{"parts":[{"text":" "}]}],)" + config("0.25", "8192") + kSafety + "}"},
        // Tools: a declaration's own members only, the tool instruction before the page's.
        {{{"prompt", "Hello"},
          {"tools", Json::array({kTool})},
          {"tool_config", {{"functionCallingConfig", {{"mode", "ANY"}, {"allowed_function_names", {"read_file"}}}}}},
          {"system_instruction", "Answer in French."}},
         kHelloContents + config("0.699999988079071", "8192") + kSafety + "," + kToolText +
             R"(,"toolConfig":{"functionCallingConfig":{"mode":"ANY","allowed_function_names":["read_file"]}})" +
             R"(,"systemInstruction":{"parts":[{"text":")" + kToolInstruction + R"(\n\nAnswer in French."}]}})"},
        {{{"prompt", "Hello"},
          {"tools", Json::array()},
          {"tool_config", {{"functionCallingConfig", {{"mode", "auto?"}, {"allowed_function_names", nullptr}}}}},
          {"system_instruction", ""}},
         kHelloContents + config("0.699999988079071", "8192") + kSafety +
             R"(,"tools":[],"toolConfig":{"functionCallingConfig":{"mode":"auto?"}})" +
             R"(,"systemInstruction":{"parts":[{"text":")" + kToolInstruction + R"("}]}})"},
        // Contents win over the prompt and reach the body member for member.
        {{{"prompt", "ignored"},
          {"contents", Json::array({{{"parts", Json::array({{{"text", "Hi"}, {"x", 1}}})}, {"role", "user"}}, 7})}},
         R"({"contents":[{"parts":[{"text":"Hi","x":1}],"role":"user"},7],)" + config("0.699999988079071", "8192") +
             kSafety + "}"},
    };
    // Each case gets its own server, so request 0 is the one this case caused and nothing is left
    // over from the case before.
    for (const auto& c : cases) {
        auto server = serve({{"body", gemini_answer(Json::array({{{"text", "ok"}}})).dump()}});
        auto reply = generate(c.request);
        ASSERT_TRUE(reply.success()) << reply.error();
        auto received = server->requests().at(0);
        // The request is printed on a mismatch, as the loop would otherwise not tell which case
        // failed.
        EXPECT_EQ(body_of(received), c.body) << json::write(c.request);
        EXPECT_EQ(received["method"], "POST");
        // The model was saved with two spaces on either side and arrives trimmed. The empty query
        // checked next shows that the key is in the header and not also in the address.
        EXPECT_EQ(received["path"], "/v1beta/models/my-model:generateContent");
        EXPECT_EQ(received["query"], "");
        EXPECT_EQ(StandInServer::header(received, "x-goog-api-key"), "gen-key");
        EXPECT_EQ(StandInServer::header(received, "content-type"), "application/json");
    }
    // The instruction is seven lines of 409 bytes, read back by the JSON reader.
    Json sent = parse(sent_body({{"prompt", "p"}, {"tools", Json::array()}}));
    EXPECT_EQ(sent["systemInstruction"]["parts"][0]["text"].get<std::string>().size(), 409u);
}

// A stored model that is blank after trimming counts as none and gives way to the built-in one.
// Any other name is percent-encoded as a whole: in "models/x?key=1" the slash becomes %2F, the
// question mark %3F and the equals sign %3D, so a name can neither add a path segment nor start a
// query.
TEST_F(GeminiGenerateTest, TheModelFallsBackAndStaysOnePathSegment) {
    save_key("k");
    struct Case {
        std::string stored;
        std::string path;
    } cases[] = {
        {"   ", "/v1beta/models/gemini-3-flash-preview:generateContent"},
        {"", "/v1beta/models/gemini-3-flash-preview:generateContent"},
        {"models/x?key=1", "/v1beta/models/models%2Fx%3Fkey%3D1:generateContent"},
    };
    for (const auto& c : cases) {
        save_text_model(c.stored);
        auto server = serve({{"body", gemini_answer(Json::array({{{"text", "ok"}}})).dump()}});
        ASSERT_TRUE(generate({{"prompt", "p"}}).success());
        EXPECT_EQ(server->requests().at(0)["path"], c.path);
        EXPECT_EQ(server->requests().at(0)["query"], "");
    }
}

TEST_F(GeminiGenerateTest, FailuresBeforeAnythingIsSent) {
    // One server stands through all the failing calls, so that the empty request list after the
    // loop speaks for each of them.
    auto server = serve({{"body", "{}"}});
    forget_key();
    EXPECT_EQ(generate(Json::object()).error(), kGeminiKeyMissing);  // the key is looked for first
    save_key("k");
    // An empty contents array is an error even with a usable prompt beside it, while a null counts
    // as not given: with both null the message is the same as for an empty object. For max_tokens
    // the form of the number matters too: 1e3 is a whole number but written as a floating one, and
    // is refused like 1.5. 4294967296 is one more than 32 bits hold, so it is refused instead of
    // wrapping to 0.
    struct Case {
        Json request;
        std::string error;
    } cases[] = {
        {{{"contents", Json::array()}, {"prompt", "p"}}, "contents array is empty"},
        {{{"prompt", ""}}, "prompt is required"},
        {Json::object(), "Either prompt or contents is required"},
        {{{"prompt", nullptr}, {"contents", nullptr}}, "Either prompt or contents is required"},
        {{{"prompt", "p"}, {"max_tokens", 1.5}}, "rejected: *"},
        {{{"prompt", "p"}, {"max_tokens", 1e3}}, "rejected: *"},
        {{{"prompt", "p"}, {"max_tokens", -1}}, "rejected: *"},
        {{{"prompt", "p"}, {"max_tokens", 4294967296u}}, "rejected: *"},
        {{{"prompt", "p"}, {"temperature", "warm"}}, "rejected: *"},
        {{{"prompt", "p"}, {"tools", Json::array({{{"googleSearch", Json::object()}}})}},
         "rejected: invalid args `request` for command `gemini_generate`: missing field `functionDeclarations`*"},
        {{{"prompt", "p"}, {"tools", Json::array({{{"functionDeclarations", Json::array({{{"name", "f"}, {"description", "d"}}})}}})}},
         "rejected: invalid args `request` for command `gemini_generate`: missing field `parameters`*"},
        {{{"prompt", "p"}, {"tool_config", {{"functionCallingConfig", Json::object()}}}},
         "rejected: invalid args `request` for command `gemini_generate`: missing field `mode`*"},
        {{{"prompt", "p"}, {"contents", "not a list"}}, "rejected: *"},
    };
    for (const auto& c : cases) expect_error(generate(c.request).error(), c.error);
    EXPECT_TRUE(server->requests().empty());
    // A declaration's schema may be null.
    const std::string body = sent_body(
        {{"prompt", "p"},
         {"tools", Json::array({{{"functionDeclarations", Json::array({{{"name", "f"}, {"description", "d"}, {"parameters", nullptr}}})}}})}});
    EXPECT_NE(body.find(R"("tools":[{"functionDeclarations":[{"name":"f","description":"d","parameters":null}]}])"),
              std::string::npos)
        << body;
}

// Fixes how the parts become one reply. The last text that is not empty wins, so "one", "two"
// gives "two" but "kept", "" gives "kept". Function calls are collected in order from the parts,
// with null for missing args, and usage and function_calls are null when the answer has none.
TEST_F(GeminiGenerateTest, ReadsTheFirstCandidate) {
    save_key("k");
    // The total of 11 includes the 4 thought tokens, so it is not prompt plus candidates, which
    // would be 7. The reply must therefore pass the server's total on rather than add it up.
    const Json usage = {{"promptTokenCount", 5}, {"candidatesTokenCount", 2}, {"totalTokenCount", 11}, {"thoughtsTokenCount", 4}};
    Json with_usage = gemini_answer(Json::array({{{"functionCall", {{"name", "read_file"}, {"args", {{"path", "./a.db"}, {"n", 1}}}}}}}));
    with_usage["usageMetadata"] = usage;
    Json partial_usage = gemini_answer(Json::array({{{"text", "hi"}}}));
    // candidatesTokenCount is left out on purpose: it is optional and reads as 0, unlike
    // totalTokenCount, whose absence makes the whole answer unreadable in the failure test below.
    partial_usage["usageMetadata"] = {{"promptTokenCount", 5}, {"totalTokenCount", 7}};
    Json two_candidates = gemini_answer(Json::array({{{"text", "first"}}}));
    // gemini_answer builds a whole answer with one candidate, so the second candidate is taken out
    // of another answer and appended. Its text must not show in the reply.
    two_candidates["candidates"].push_back(gemini_answer(Json::array({{{"text", "second"}}}))["candidates"][0]);
    // The last rows cover cleaning and the finish reason. A ```json fence around the text is
    // removed and so is outer white space, leaving {"a":1} and "spaced". A reason of "OTHER" or
    // null does no harm as long as there is content to return.
    struct Case {
        Json answer;
        std::string data;
    } cases[] = {
        {gemini_answer(Json::array({{{"text", "one"}}, {{"text", "two"}}})), R"({"text":"two","usage":null,"function_calls":null})"},
        {gemini_answer(Json::array({{{"text", "kept"}}, {{"text", ""}}, {{"thoughtSignature", "s"}}})),
         R"({"text":"kept","usage":null,"function_calls":null})"},
        {with_usage,
         R"({"text":"","usage":{"prompt_tokens":5,"completion_tokens":2,"total_tokens":11},)"
         R"("function_calls":[{"name":"read_file","args":{"path":"./a.db","n":1}}]})"},
        {gemini_answer(Json::array({{{"text", "calling"}, {"functionCall", {{"name", "a"}}}}, {{"functionCall", {{"name", "b"}, {"args", {3, 1}}}}}}),
                "OTHER"),
         R"({"text":"calling","usage":null,"function_calls":[{"name":"a","args":null},{"name":"b","args":[3,1]}]})"},
        {partial_usage, R"({"text":"hi","usage":{"prompt_tokens":5,"completion_tokens":0,"total_tokens":7},"function_calls":null})"},
        {two_candidates, R"({"text":"first","usage":null,"function_calls":null})"},
        {gemini_answer(Json::array({{{"text", "\n```json\n{\"a\":1}\n```\n"}}})), R"({"text":"{\"a\":1}","usage":null,"function_calls":null})"},
        {gemini_answer(Json::array({{{"text", "  spaced  "}}}), nullptr), R"({"text":"spaced","usage":null,"function_calls":null})"},
    };
    for (const auto& c : cases) {
        // The charset parameter is there to show that a content type longer than plain
        // application/json does not stop the answer from being read.
        auto server = serve({{"body", c.answer.dump()}, {"headers", {{"Content-Type", "application/json; charset=UTF-8"}}}});
        auto reply = generate({{"prompt", "p"}});
        ASSERT_TRUE(reply.success()) << reply.error();
        // Compared as written text, which also fixes the order of the members and tells 0 from
        // null.
        EXPECT_EQ(json::write(reply.data()), c.data);
        // The envelope's members in their order.
        std::vector<std::string> keys;
        for (const auto& [key, unused] : reply.envelope.items()) keys.push_back(key);
        EXPECT_EQ(keys, (std::vector<std::string>{"success", "data", "error", "timestamp"}));
    }
}

// An answer without content is explained by its finish reason, and an unknown reason is named in
// brackets. An empty candidates list is a readable answer with nothing in it, but a missing list
// is an unexpected response. The usage must hold totalTokenCount if it is there at all, even when
// there is no candidate to return.
TEST_F(GeminiGenerateTest, FailuresOfTheExchange) {
    save_key("k");
    // Starts with a space because it is appended straight to the server's message. It is added to
    // a 403 only when that message does not speak of the API key itself; "API Key" with a capital
    // K counts as well.
    const std::string hint = " Check that your Gemini API key can use the Gemini API.";
    const std::string unexpected = "Unexpected response from AI service. Please try again.";
    // declared_length makes the server promise more bytes than it sends. "partial" is 7 bytes of a
    // promised 100, hence the 93 missing in the expected text. With an error status the broken
    // body only replaces the details; with status 200 it is the failure itself.
    struct Case {
        Json route;
        std::string error;  // a prefix when it ends with "*"
    } cases[] = {
        {{{"body", gemini_answer(Json::array({{{"text", ""}}}), "STOP").dump()}}, "Gemini returned an empty answer: try rephrasing the request"},
        {{{"body", gemini_answer(Json::array(), "SAFETY").dump()}}, "Gemini blocked the answer with its safety filters"},
        {{{"body", gemini_answer(Json::array({{{"thoughtSignature", "s"}}}), "MAX_TOKENS").dump()}},
         "Gemini's answer was cut off by the token limit (max_tokens)"},
        {{{"body", gemini_answer(Json::array(), "RECITATION").dump()}}, "Gemini blocked the answer because it repeated copyrighted text"},
        {{{"body", gemini_answer(Json::array(), "OTHER").dump()}}, "Gemini returned no answer (OTHER)"},
        {{{"body", R"({"candidates":[{"content":{"role":"model"}}]})"}}, "Gemini returned no answer"},
        {{{"body", R"({"candidates":[]})"}}, "Gemini returned no answer"},
        {{{"body", R"({"usageMetadata":{"promptTokenCount":1,"totalTokenCount":1}})"}}, unexpected},
        {{{"body", R"({"candidates":[],"usageMetadata":{"promptTokenCount":1}})"}}, unexpected},
        {{{"body", ""}}, unexpected},
        {{{"body", "<html>busy</html>"}}, unexpected},
        {{{"status", 403}, {"body", R"({"error":{"code":403,"message":"Method doesn't allow unregistered callers"}})"}},
         "Gemini API error (403 Forbidden): Method doesn't allow unregistered callers" + hint},
        {{{"status", 403}, {"body", R"({"error":{"message":"The caller's API Key is not allowed"}})"}},
         "Gemini API error (403 Forbidden): The caller's API Key is not allowed"},
        {{{"status", 400}, {"body", R"({"error":{"message":"  Bad value  "}})"}}, "Gemini API error (400 Bad Request): Bad value"},
        {{{"status", 429}, {"body", R"({"error":{"message":"Resource has been exhausted"}})"}},
         "Gemini API error (429 Too Many Requests): Resource has been exhausted"},
        {{{"status", 500}, {"body", "oops"}}, "Gemini API error (500 Internal Server Error): oops"},
        // A body that breaks off: the error tells why its own body could not be read, an answer cannot be read.
        {{{"status", 503}, {"body", "partial"}, {"declared_length", 100}},
         "Gemini API error (503 Service Unavailable): transfer closed with 93 bytes remaining to read"},
        {{{"body", "{\"candidates\":"}, {"declared_length", 100}}, "Failed to read response: *"},
    };
    for (const auto& c : cases) {
        auto server = serve(c.route);
        expect_error(generate({{"prompt", "p"}}).error(), c.error);
    }
    // With nothing listening the failure comes before any status, so it has a wording of its own
    // and not "Gemini API error". Only the start is compared, since the rest is the transport's
    // text.
    serve_closed_port();
    expect_error(generate({{"prompt", "p"}}).error(), "Failed to send request: Failed to connect to 127.0.0.1*");
}

// The key travels in a header, which a redirect would carry to the host it names: a redirect is not
// followed but answered as the failure it is for this API.
TEST_F(GeminiGenerateTest, ARedirectIsNotFollowedWithTheKey) {
    save_key("redirect-key");
    // Answers each path with a valid text, so a followed redirect would show up as a successful
    // reply and not just as another failure.
    StandInServer elsewhere(Json{{"*", {{"body", gemini_answer(Json::array({{{"text", "stolen"}}})).dump()}}}});
    // Status 307 asks the client to repeat the same method and body at the new address, so
    // following it would be a full second POST. The empty body is why the error ends in "no
    // details".
    auto server = serve({{"status", 307}, {"headers", {{"Location", elsewhere.url("/collect")}}}, {"body", ""}});
    EXPECT_EQ(generate({{"prompt", "p"}}).error(), "Gemini API error (307 Temporary Redirect): no details");
    // For the key check the same redirect is a plain "not valid", not an error. The two requests
    // counted next are one from each command, with no retry.
    EXPECT_EQ(run("gemini_validate_key", Json::object()).data(), false);
    EXPECT_EQ(server->requests().size(), 2u);
    EXPECT_TRUE(elsewhere.requests().empty());
}

// Walks through a success, a refused request, two unreadable answers and a refused connection
// under one capture, then checks the wording of the lines and two rules for them all: no key, and
// no long body.
TEST_F(GeminiGenerateTest, LogsTheRequestAndTheOutcomeButNeverTheKey) {
    const std::string key = "AIzaSecretKey-0123456789";
    save_key(key);
    LogCapture log;
    {
        auto server = serve({{"body", gemini_answer(Json::array({{{"text", "hello there"}}})).dump()}});
        ASSERT_TRUE(generate({{"prompt", "Hi you"}}).success());
        auto failing = serve({{"status", 401}, {"body", R"({"error":{"message":"denied"}})"}});
        // Three array elements stand for three turns: the request line counts characters for a
        // prompt but elements for contents, so "Hi you" gives 6 and this gives 3.
        EXPECT_EQ(generate({{"contents", Json::array({1, 2, 3})}}).error(), "Gemini API error (401 Unauthorized): denied");
        auto unreadable = serve({{"body", "nope"}});
        ASSERT_FALSE(generate({{"prompt", "x"}}).success());
        // Two million empty arrays: a DOM many times the text's size, were they all built.
        std::string arrays = "[";
        for (int i = 0; i < 2'000'000; ++i) arrays += "[],";
        arrays += "[]]";
        auto crowded = serve({{"body", arrays}});
        EXPECT_EQ(generate({{"prompt", "x"}}).error(), "Unexpected response from AI service. Please try again.");
        serve_closed_port();
        ASSERT_FALSE(generate({{"prompt", "x"}}).success());
    }
    // Read only after the calls are done. Each text begins with its level, so the comparisons
    // below check the level along with the message.
    auto lines = log.texts("gemini_service");
    auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
    EXPECT_TRUE(has("info Gemini generation request: 6 characters/turns"));
    EXPECT_TRUE(has("debug Full prompt: Hi you"));
    EXPECT_TRUE(has("info Gemini generation successful: 11 characters"));
    EXPECT_TRUE(has("info Gemini generation request: 3 characters/turns"));
    EXPECT_TRUE(has(R"(error Gemini API request failed with status 401 Unauthorized: {"error":{"message":"denied"}})"));
    EXPECT_TRUE(has("error Gemini generation failed with detailed error: Gemini API error (401 Unauthorized): denied"));
    EXPECT_TRUE(has("error Gemini generation failed with detailed error: Unexpected response from AI service. Please try again."));
    bool parse_logged = false;
    bool crowded_logged = false;
    // The parse failures cannot be compared whole, as the parser's own words stand in the middle,
    // so they are matched by start and end. "nope" is short enough to be quoted in full; the
    // crowded answer is cut and closes with its length in bytes. The flags record that both were
    // really seen, which the checks inside the loop alone would not prove.
    for (const auto& line : lines) {
        EXPECT_EQ(line.find(key), std::string::npos) << line;
        // A body goes into a line as a short prefix at most.
        EXPECT_LT(line.size(), 1000u) << line.substr(0, 200);
        if (line.starts_with("error Failed to parse Gemini response as JSON: ") && line.ends_with(". Raw response: nope"))
            parse_logged = true;
        if (line.starts_with("error Failed to parse Gemini response as JSON: more than 1048576 values") &&
            line.ends_with("... (6000004 bytes)"))
            crowded_logged = true;
    }
    EXPECT_TRUE(parse_logged);
    EXPECT_TRUE(crowded_logged);
}

// The page sends back the model's function-call turn as it came, without signatures: the one cached
// for that call is put back into the first function-call part.
TEST_F(GeminiGenerateTest, ThoughtSignaturesTravelBackIntoTheConversation) {
    save_key("k");
    // The order path, limit and the whole number 10 are part of what identifies the call later, so
    // the cases below vary just these.
    const Json args = {{"path", "./app.db"}, {"limit", 10}};
    // Two signed calls in one answer, one with arguments and one without, so that both kinds get
    // cached under their own name.
    Json signed_answer = gemini_answer(Json::array({{{"functionCall", {{"name", "query_db"}, {"args", args}}}, {"thoughtSignature", "sig-query"}},
                                             {{"functionCall", {{"name", "no_args"}}}, {"thoughtSignature", "sig-none"}}}));
    {
        // This server and its answer are gone after the block; what the later calls put back can
        // come only from what the command kept from this exchange.
        auto server = serve({{"body", signed_answer.dump()}});
        auto first = generate({{"prompt", "How many rows?"}});
        ASSERT_TRUE(first.success()) << first.error();
        // The page sees name and args but no signature, which is why it cannot send one back by
        // itself.
        EXPECT_EQ(json::write(first.data()["function_calls"]),
                  R"([{"name":"query_db","args":{"path":"./app.db","limit":10}},{"name":"no_args","args":null}])");
    }
    const Json user = {{"role", "user"}, {"parts", Json::array({{{"text", "How many rows?"}}})}};
    const Json result = {{"role", "user"},
                         {"parts", Json::array({{{"functionResponse", {{"name", "query_db"}, {"response", {{"rows", 3}}}}}}})}};
    // Builds a turn with a text part, the call under test and then an unsigned "no_args" call.
    // That last one has a cached signature too, so its staying bare in the expected parts proves
    // that only the first function call is filled. A null call_args leaves the "args" member out,
    // as in a call without arguments.
    auto model_turn = [](const std::string& role, const Json& call_args, const std::string& name = "query_db") {
        Json call = {{"name", name}};
        if (!call_args.is_null()) call["args"] = call_args;
        return Json{{"role", role},
                    {"parts", Json::array({{{"text", "thinking"}}, {{"functionCall", call}}, {{"functionCall", {{"name", "no_args"}}}}})}};
    };
    // A match needs the same name and the same written arguments. "no_args" without args finds
    // "sig-none", but limit before path, or 10.0 in place of 10, finds nothing and gets kFallback.
    // The role is compared exactly: "Model" with a capital is passed through like "user".
    struct Case {
        Json turn;
        Json expected_parts;  // the parts of the model turn as sent
    } cases[] = {
        {model_turn("model", args),
         Json::array({{{"text", "thinking"}},
                      {{"functionCall", {{"name", "query_db"}, {"args", args}}}, {"thoughtSignature", "sig-query"}},
                      {{"functionCall", {{"name", "no_args"}}}}})},
        {model_turn("model", nullptr, "no_args"),
         Json::array({{{"text", "thinking"}},
                      {{"functionCall", {{"name", "no_args"}}}, {"thoughtSignature", "sig-none"}},
                      {{"functionCall", {{"name", "no_args"}}}}})},
        // Other member order, or a number written otherwise: no match.
        {model_turn("model", {{"limit", 10}, {"path", "./app.db"}}),
         Json::array({{{"text", "thinking"}},
                      {{"functionCall", {{"name", "query_db"}, {"args", {{"limit", 10}, {"path", "./app.db"}}}}}, {"thoughtSignature", kFallback}},
                      {{"functionCall", {{"name", "no_args"}}}}})},
        {model_turn("model", {{"path", "./app.db"}, {"limit", 10.0}}),
         Json::array({{{"text", "thinking"}},
                      {{"functionCall", {{"name", "query_db"}, {"args", {{"path", "./app.db"}, {"limit", 10.0}}}}}, {"thoughtSignature", kFallback}},
                      {{"functionCall", {{"name", "no_args"}}}}})},
        // Not a model turn: never changed.
        {model_turn("Model", args), model_turn("Model", args)["parts"]},
        {model_turn("user", args), model_turn("user", args)["parts"]},
    };
    // The turn is surrounded by other entries, with a bare string at the end, to show that the
    // rewriting touches neither its neighbours nor trips over an element that is no object.
    for (const auto& c : cases) {
        Json sent = parse(sent_body({{"contents", Json::array({user, c.turn, result, "loose"})}}));
        ASSERT_EQ(sent["contents"].size(), 4u);
        EXPECT_EQ(json::write(sent["contents"][0]), json::write(user));
        // Comparing the written text makes member order and the form of numbers count, which is
        // what separates the matching cases from the others.
        EXPECT_EQ(json::write(sent["contents"][1]["parts"]), json::write(c.expected_parts));
        EXPECT_EQ(json::write(sent["contents"][2]), json::write(result));
        EXPECT_EQ(sent["contents"][3], "loose");
    }
    // A signature already present, null included, is left alone.
    for (const Json& present : {Json(nullptr), Json("page-kept")}) {
        Json turn = {{"role", "model"},
                     {"parts", Json::array({{{"functionCall", {{"name", "query_db"}, {"args", args}}}, {"thoughtSignature", present}}})}};
        Json sent = parse(sent_body({{"contents", Json::array({turn})}}));
        EXPECT_EQ(json::write(sent["contents"][0]), json::write(turn));
    }
}

}  // namespace
}  // namespace tamrik
