// The texts the Gemini commands share, and the reading of the API's answer.
#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "web/gemini_exchange.hpp"
#include "web/gemini_response.hpp"
#include "web/gemini_service_text.hpp"

namespace tamrik::gemini_service {
namespace {

using tamrik::testing::LogCapture;

// The detail after the status is the trimmed error.message when the whole body parses as an object
// holding one that is a string and not blank. Otherwise the trimmed body stands in for it, and a
// blank body gives "no details". So {"message":5} and {"message":"   "} are quoted as raw JSON.
TEST(GeminiApiError, DetailStatusTextAndTheKeyHint) {
    // Starts with a space because it is joined straight onto the detail. The rows expect it for
    // status 403 alone, and there only while the detail does not already speak of an API key in
    // whatever case: "Your API KEY was rejected" goes without it.
    const std::string hint = " Check that your Gemini API key can use the Gemini API.";
    const std::string html(2000, 'h');
    // 600 characters of two bytes each. The rows expect 1000 of these 1200 bytes, which is 500
    // characters, so the cut counts characters and never splits one. In the row whose message
    // begins with a space, trimming must come before the cut, or 499 characters would be left.
    std::string two_byte;
    for (int i = 0; i < 600; ++i) two_byte += "\xC3\xA9";
    struct Case {
        std::uint16_t status;
        std::string body;
        std::string expected;
    } cases[] = {
        {400, R"({"error":{"message":"  Bad value  "}})", "Gemini API error (400 Bad Request): Bad value"},
        {403, R"({"error":{"message":"Permission denied"}})", "Gemini API error (403 Forbidden): Permission denied" + hint},
        {403, R"({"error":{"message":"Your API KEY was rejected"}})", "Gemini API error (403 Forbidden): Your API KEY was rejected"},
        {403, "", "Gemini API error (403 Forbidden): no details" + hint},
        {401, R"({"error":{"message":"denied"}})", "Gemini API error (401 Unauthorized): denied"},
        {429, "slow down", "Gemini API error (429 Too Many Requests): slow down"},
        {500, "{}", "Gemini API error (500 Internal Server Error): {}"},
        {500, R"( {"error":{"message":"   "}} )", R"(Gemini API error (500 Internal Server Error): {"error":{"message":"   "}})"},
        {500, R"({"error":{"message":5}})", R"(Gemini API error (500 Internal Server Error): {"error":{"message":5}})"},
        {503, " \n\t ", "Gemini API error (503 Service Unavailable): no details"},
        {502, html, "Gemini API error (502 Bad Gateway): " + html.substr(0, 500)},
        // The message is quoted as far as the text of an answer that is not JSON.
        {400, R"({"error":{"message":")" + html + R"("}})", "Gemini API error (400 Bad Request): " + html.substr(0, 500)},
        {400, R"({"error":{"message":" )" + two_byte + R"("}})",
         "Gemini API error (400 Bad Request): " + two_byte.substr(0, 1000)},
        {500, two_byte, "Gemini API error (500 Internal Server Error): " + two_byte.substr(0, 1000)},
        {599, "x", "Gemini API error (599 <unknown status code>): x"},
        // The message as the parsed answer holds it: a repeated key keeps its last value, the whole text
        // must be JSON, and only the top object's error counts.
        {400, R"({"error":{"message":"first","message":"last"}})", "Gemini API error (400 Bad Request): last"},
        {400, R"({"error":{"message":"first","message":5}})",
         R"(Gemini API error (400 Bad Request): {"error":{"message":"first","message":5}})"},
        {400, R"({"error":{"message":"a"},"error":"b"})", R"(Gemini API error (400 Bad Request): {"error":{"message":"a"},"error":"b"})"},
        {400, R"({"error":"b","error":{"message":"a"}})", "Gemini API error (400 Bad Request): a"},
        {400, R"({"error":{"message":"a"}} x)", R"(Gemini API error (400 Bad Request): {"error":{"message":"a"}} x)"},
        {400, R"([{"error":{"message":"a"}}])", R"(Gemini API error (400 Bad Request): [{"error":{"message":"a"}}])"},
        {400, R"({"error":{"message":{"text":"a"}}})", R"(Gemini API error (400 Bad Request): {"error":{"message":{"text":"a"}}})"},
        {400, R"({"other":[1,{"x":[]}],"error":{"code":400,"message":"m","details":[{}]}})",
         "Gemini API error (400 Bad Request): m"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_gemini_api_error(c.status, c.body), c.expected) << c.body.substr(0, 40);
}

// Reasons are matched exactly and with their case: "STOP" has a text of its own, while "stop"
// falls through to the general one that quotes the reason in brackets.
TEST(GeminiNoAnswer, MessagesByFinishReason) {
    struct Case {
        // An absent reason and an empty one are different inputs: nullopt gives the bare sentence,
        // "" gives the same sentence with empty brackets.
        std::optional<std::string> reason;
        std::string expected;
    } cases[] = {
        {std::nullopt, "Gemini returned no answer"},
        {"STOP", "Gemini returned an empty answer: try rephrasing the request"},
        {"SAFETY", "Gemini blocked the answer with its safety filters"},
        {"MAX_TOKENS", "Gemini's answer was cut off by the token limit (max_tokens)"},
        {"RECITATION", "Gemini blocked the answer because it repeated copyrighted text"},
        {"OTHER", "Gemini returned no answer (OTHER)"},
        {"stop", "Gemini returned no answer (stop)"},
        {"", "Gemini returned no answer ()"},
    };
    for (const auto& c : cases) EXPECT_EQ(no_answer_message(c.reason), c.expected) << c.reason.value_or("<none>");

    // With true as the second argument an empty text counts as an answer; with false it becomes
    // the message for the finish reason. The text is not trimmed first, so a single space is an
    // answer.
    EXPECT_EQ(*answer_or_error("", true, std::nullopt), "");
    EXPECT_EQ(*answer_or_error(" ", false, std::nullopt), " ");
    EXPECT_EQ(answer_or_error("", false, "MAX_TOKENS").error().text, "Gemini's answer was cut off by the token limit (max_tokens)");
}

// A failed answer goes into the log as far as its first 200 bytes and its size, and into the failure as
// far as a part of its message: a message of megabytes is never copied whole into either.
TEST(GeminiApiError, ALongAnswerIsQuotedInPart) {
    const std::string message(std::size_t{4} << 20, 'm');
    const std::string body = R"({"error":{"message":")" + message + R"("}})";
    // Must exist before the call below, whose log line it has to catch.
    LogCapture log;
    auto failed = answer_text(GeminiReply{400, body, ""}, "Gemini API request");
    ASSERT_FALSE(failed);
    // The failure quotes 500 characters of the message taken out of the JSON, while the log line
    // below quotes the raw body.
    EXPECT_EQ(failed.error().text, "Gemini API error (400 Bad Request): " + message.substr(0, 500));
    // The first 200 bytes of the body are the 21 bytes that open the JSON and 179 of the message.
    // The size in brackets is that of the whole body: 21 + 4194304 + 3 = 4194328 bytes.
    EXPECT_EQ(log.texts("gemini_service").back(),
              fmt::format("error Gemini API request failed with status 400 Bad Request: {}... ({} bytes)",
                          body.substr(0, 200), body.size()));
}

// The text is trimmed first, then loses its fences if it both starts and ends with three
// backticks. The two fences may not overlap, so "```" and "````" stay as they are and six
// backticks become empty. The tag goes with the opening fence when it is exactly "json"; "JSON"
// and "python" remain as text.
TEST(GeminiMarkdownFences, OnePairAroundTheWholeTextIsRemoved) {
    struct Case {
        std::string text;
        std::string expected;
        // Lengths before and after, the first taken once the text is trimmed: the first row has 21
        // bytes, 19 without its outer line breaks. The line appears for a text with a fence at
        // both ends even when nothing is removed, as in "3 -> 3".
        std::optional<std::string> logged;  // none: no line
    } cases[] = {
        {"\n```json\n{\"a\":1}\n```\n", "{\"a\":1}", "19 -> 7"},
        {"```", "```", "3 -> 3"},
        {"````", "````", "4 -> 4"},
        {"``````", "", "6 -> 0"},
        {"```JSON\n[1]\n```", "JSON\n[1]", "15 -> 8"},
        {"```python\nprint(1)\n```", "python\nprint(1)", "22 -> 15"},
        {"Here it is:\n```json\n{}\n```", "Here it is:\n```json\n{}\n```", std::nullopt},
        {"  plain answer \n", "plain answer", std::nullopt},
        {"```json```", "", "10 -> 0"},
    };
    for (const auto& c : cases) {
        // Made anew for each row, so that lines of earlier rows cannot be taken for this one's.
        LogCapture log;
        EXPECT_EQ(clean_markdown_fences(c.text), c.expected) << c.text;
        auto lines = log.texts("gemini_service");
        if (c.logged) {
            EXPECT_EQ(lines, std::vector<std::string>{"info Cleaned markdown from Gemini response (length: " + *c.logged + ")"});
        } else {
            EXPECT_TRUE(lines.empty()) << c.text;
        }
    }
}

TEST(GeminiAnswerReading, RecordsAndTheirRequiredMembers) {
    // Unknown members are passed over whatever their shape. A functionCall needs no args, and one
    // that is null reads as absent, though its part still counts among the five.
    auto read = read_gemini_response(R"({"candidates":[{"content":{"parts":[
        {"text":"hi","thoughtSignature":"sig","unknown":[1,{"x":2}]},
        {"inlineData":{"mimeType":"image/png","data":"iVBORw0KGgo="}},
        {"functionCall":{"name":"lookup","args":{"z":1,"a":[true]}}},
        {"functionCall":{"name":"noargs"}},
        {"functionCall":null}],"role":"model"},"finishReason":"STOP"}],
      "usageMetadata":{"promptTokenCount":3,"totalTokenCount":9}})");
    ASSERT_TRUE(read) << read.error().text;
    const auto& parts = *read->candidates.at(0).content.parts;
    ASSERT_EQ(parts.size(), 5u);
    EXPECT_EQ(parts[0].text, "hi");
    EXPECT_EQ(parts[0].thoughtSignature, "sig");
    EXPECT_EQ(parts[1].inlineData->data, "iVBORw0KGgo=");
    // The arguments keep the order in which they came, z before a; a reader that sorted its keys
    // would fail here.
    EXPECT_EQ(json::write(parts[2].functionCall->args), R"({"z":1,"a":[true]})");
    EXPECT_TRUE(parts[3].functionCall->args.is_null());
    EXPECT_FALSE(parts[4].functionCall);
    EXPECT_EQ(read->candidates[0].finishReason, "STOP");
    EXPECT_EQ(read->usageMetadata->totalTokenCount, 9u);
    EXPECT_FALSE(read->usageMetadata->candidatesTokenCount);

    EXPECT_TRUE(read_gemini_response(R"({"candidates":[]})"));
    // Keys outside the tables may repeat; a record may come as the array of its members.
    EXPECT_TRUE(read_gemini_response(R"({"candidates":[],"modelVersion":"a","modelVersion":"b"})"));
    // From the outside in: the response, its candidates, one candidate (content, finish reason),
    // its content (parts, role), the list of parts, and one part with text, inline data, function
    // call and signature. Members go by position, null fills an optional one, and ["f"] may leave
    // out its trailing args. In the usage array the total is third.
    auto arrays = read_gemini_response(R"([[[[[["hi",null,["f"],"sig"]],"model"],"STOP"]],[1,null,2,null]])");
    ASSERT_TRUE(arrays) << arrays.error().text;
    EXPECT_EQ(arrays->candidates.at(0).content.parts->at(0).functionCall->name, "f");
    EXPECT_EQ(arrays->usageMetadata->totalTokenCount, 2u);
    // An empty message_part is found in whatever text there is, so those rows fix the failure and
    // leave its wording open. Columns count from 1: in the row with the total "9", column 79 is
    // the closing quote of that value.
    struct Case {
        std::string body;
        std::string message_part;
    } failures[] = {
        {R"({"candidates":[{"finishReason":"STOP"}]})", "missing field `content`"},
        {R"({"usageMetadata":{"promptTokenCount":1,"totalTokenCount":1}})", "missing field `candidates`"},
        {R"({"candidates":null})", "invalid type: null, expected a sequence"},
        {R"({"candidates":[],"usageMetadata":{"promptTokenCount":1}})", "missing field `totalTokenCount`"},
        {R"({"candidates":[],"usageMetadata":{"promptTokenCount":-1,"totalTokenCount":1}})", "-1"},
        {R"({"candidates":[],"usageMetadata":{"promptTokenCount":1.5,"totalTokenCount":1}})", "1.5"},
        {R"({"candidates":[{"content":null}]})", "GeminiContent"},
        {R"({"candidates":[]} x)", ""},
        {"", ""},
        {R"({"candidates":[],"candidates":[]})", "duplicate field `candidates` at line 1 column "},
        {R"({"candidates":[],"usageMetadata":{"promptTokenCount":1,"totalTokenCount":1,"promptTokenCount":2}})",
         "duplicate field `promptTokenCount` at line 1 column "},
        {R"({"candidates":[{"content":{"parts":[{"text":"a","text":"b"}]}}]})", "duplicate field `text` at line 1 column 56"},
        {R"({"candidates":[{"content":{"parts":[]}}],"usageMetadata":{"totalTokenCount":"9","promptTokenCount":1}})",
         "invalid type: string \"9\", expected u32 at line 1 column 79"},
        {"[]", "invalid length 0, expected struct GeminiApiResponse with 2 elements"},
        {"[[],null,3]", "invalid length 3, expected fewer elements in array"},
    };
    for (const auto& c : failures) {
        auto failed = read_gemini_response(c.body);
        // Ends the test if a body is accepted, since the next line reads the error, which a
        // successful result does not have.
        ASSERT_FALSE(failed) << c.body;
        EXPECT_NE(failed.error().text.find(c.message_part), std::string::npos) << failed.error().text;
    }
}

}  // namespace
}  // namespace tamrik::gemini_service
