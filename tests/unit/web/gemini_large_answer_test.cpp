// The Gemini commands against answers of hundreds of megabytes, each call made by the command runner in a
// child process whose peak is measured: the body is read as text while it comes (a legacy encoding
// decoded piece by piece), held to the 256 MiB limit, parsed once and answered through a writer held to
// the largest answer, so that the peak stays within a small multiple of the answer's text.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/gemini_fixture.hpp"
#include "support/limited_child.hpp"

namespace tamrik {
namespace {

using namespace testing;

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kLargestAnswer = 384 * kMiB;
// What the command runner holds beside an answer (about 23 MiB), with room to spare.
constexpr std::size_t kProgram = 48 * kMiB;
const std::string kTextBefore = R"({"candidates":[{"content":{"parts":[{"text":")";
const std::string kTextAfter = R"("}],"role":"model"},"finishReason":"STOP"}]})";
const std::string kImageBefore = R"({"candidates":[{"content":{"parts":[{"inlineData":{"mimeType":"image/png","data":")";
const std::string kImageAfter = R"("}}]}}]})";

// An answer of `size` bytes of the pattern between a document's beginning and end.
Json generated_answer(const std::string& before, std::size_t size, const std::string& pattern, const std::string& after,
                      const std::string& content_type, int status = 200) {
    return {{"status", status},
            {"before_b64", base64::encode(before)},
            {"body_size", size},
            {"pattern_b64", base64::encode(pattern)},
            {"after_b64", base64::encode(after)},
            {"headers", {{"Content-Type", content_type}}}};
}

class GeminiLargeAnswerTest : public GeminiFixture {
protected:
    // The command run by the command runner against the stand-in, under the default limits of a child.
    static LimitedRun run_against(const StandInServer& server, const std::string& command, const Json& request,
                                  const Limits& limits = {}) {
        const char* runner = std::getenv("TAMRIK_COMMAND_RUNNER");
        return run_limited(limits, {runner ? runner : "command-runner", command, json::write(Json{{"request", request}}),
                                "--gemini-origin", server.origin()});
    }

    // gemini_generate_image answered with `count` small images, each with the page's prompt of 100 KiB (a
    // command line's argument holds at most 128 KiB), the first to replace `kept`, which holds "the old
    // image" before the call.
    LimitedRun save_small_images(int count, const std::string& kept, const Limits& limits = {}) {
        save_key("large-key");
        Json parts = Json::array();
        for (int i = 0; i < count; ++i) parts.push_back({{"inlineData", {{"mimeType", "image/png"}, {"data", "QUJD"}}}});
        StandInServer server(Json{{"*", {{"body", gemini_answer(parts).dump()}}}});
        write_bytes(kept, "the old image");
        return run_against(server, "gemini_generate_image",
                           {{"prompt", std::string(100 << 10, 'p')}, {"output_path", kept}}, limits);
    }
};

// What a case's answer must be: the text of a string member of the data, found by the bytes before and
// after it, as its size and the bytes it repeats; or the error.
struct Expected {
    std::string head;  // the answer's text up to the string's content
    std::size_t size = 0;
    std::string repeated;
    std::string error;
};

// Answers far larger than any real one, each as its text would be held: windows-1252 letters that become
// two bytes each, the Base64 of an image in UTF-8, and text that would pass the limit once decoded. The
// peak of each is held to three times the answer's text (the text, its parsed string and the answer's
// own copy stand at most two at a time). A function call's arguments of 200 MiB in one string are held
// twice, as a text is: the answer takes its room for them once rather than growing into it. The text
// past the limit is refused by its size as text, the bytes received being well within the limit, and an
// error answer past it fails naming the limit. An error answer of 63 MiB of empty lists beside its
// message costs its text once: the message is read where the text stands, without building the rest.
TEST_F(GeminiLargeAnswerTest, ALargeAnswerIsHeldAboutTwiceAndOneOverTheLimitIsRefused) {
    save_key("large-key");
    const struct Case {
        std::string name;
        std::string command;
        Json answer;
        Expected expected;
        std::size_t most_held;
    } cases[] = {
        {"windows-1252 text", "gemini_generate",
         generated_answer(kTextBefore, 64 * kMiB, "\xE9", kTextAfter, "application/json; charset=windows-1252"),
         {R"({"success":true,"data":{"text":")", 128 * kMiB, "\xC3\xA9", ""}, 3 * 128 * kMiB},
        {"UTF-8 image", "gemini_generate_image",
         generated_answer(kImageBefore, 192 * kMiB, "QUJD", kImageAfter, "application/json"),
         {R"({"success":true,"data":[{"data":")", 192 * kMiB, "QUJD", ""}, 3 * 192 * kMiB},
        {"a function call's arguments", "gemini_generate",
         generated_answer(R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"f","args":{"a":")",
                          200 * kMiB, "a", R"("}}}],"role":"model"},"finishReason":"STOP"}]})", "application/json"),
         {R"({"success":true,"data":{"text":"","usage":null,"function_calls":[{"name":"f","args":{"a":")",
          200 * kMiB, "a", ""},
         2 * 200 * kMiB + kProgram},
        {"windows-1252 text past the limit", "gemini_generate",
         generated_answer(kTextBefore, 160 * kMiB, "\xE9", kTextAfter, "application/json; charset=windows-1252"),
         {"", 0, "", "Failed to read response: the response body is larger than 256 MiB as UTF-8 text (decoded from "
                     "windows-1252)"},
         256 * kMiB + 128 * kMiB},
        {"an error past the limit", "gemini_generate",
         generated_answer(R"({"error":{"message":"quota","details":")", 140 * kMiB, "\xE9", R"("}})",
                          "application/json; charset=windows-1252", 429),
         {"", 0, "", "Gemini API error (429 Too Many Requests): the response body is larger than 256 MiB as UTF-8 "
                     "text (decoded from windows-1252)"},
         256 * kMiB + 128 * kMiB},
        {"an error beside millions of values", "gemini_generate",
         generated_answer(R"({"error":{"message":"quota","details":[)", 63 * kMiB, "[],", "[]]}}", "application/json", 429),
         {"", 0, "", "Gemini API error (429 Too Many Requests): quota"}, 64 * kMiB + kProgram},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = std::make_unique<StandInServer>(Json{{"*", c.answer}});
        const LimitedRun ran = run_against(*server, c.command, {{"prompt", "draw"}});
        ASSERT_TRUE(ran.exited) << "signal " << ran.signal;
        if (kPeakIsTheProgramsOwn) {
            EXPECT_LT(ran.peak_bytes, c.most_held);
        }
        const std::string_view reply = std::string_view(ran.out).substr(0, ran.out.find('\n'));
        if (!c.expected.error.empty()) {
            const auto parsed = json::parse(reply, nullptr);
            ASSERT_TRUE(parsed) << reply.substr(0, 300);
            EXPECT_EQ((*parsed)["error"], c.expected.error);
            continue;
        }
        ASSERT_TRUE(reply.starts_with(c.expected.head)) << reply.substr(0, 300);
        const std::string_view content = reply.substr(c.expected.head.size(), c.expected.size);
        const std::size_t end = c.expected.head.size() + c.expected.size;
        ASSERT_GT(reply.size(), end);
        EXPECT_EQ(reply[end], '"');
        std::string repeated;
        repeated.reserve(c.expected.size);
        while (repeated.size() < c.expected.size) repeated += c.expected.repeated;
        EXPECT_TRUE(content == repeated);
    }
}

// An answer of many small images, each answered with the page's prompt: 5,000 images with a prompt of
// 100 KiB would come to half a gigabyte of answer, which is refused by the answer's own limit rather than
// built, and the reply tells which limit it was. The file the first image was to replace keeps what it
// held: a call that fails has written nothing.
TEST_F(GeminiLargeAnswerTest, AnAnswerThatWouldPassTheLargestAnswerIsRefusedAsItIsWritten) {
    const std::string kept = folder / "kept.png";
    const LimitedRun ran = save_small_images(5000, kept);
    ASSERT_TRUE(ran.exited) << "signal " << ran.signal;
    if (kPeakIsTheProgramsOwn) {
        EXPECT_LT(ran.peak_bytes, kLargestAnswer + 128 * kMiB);
    }
    const auto parsed = json::parse(first_line(ran.out), nullptr);
    ASSERT_TRUE(parsed) << ran.out.substr(0, 300);
    EXPECT_EQ((*parsed)["error"], "the answer would come to more than 402653184 bytes (384 MiB) of JSON text, the "
                                  "largest answer of gemini_generate_image");
    EXPECT_EQ(read_bytes(kept), "the old image");
}

// An answer within its limit that cannot be built, memory running out first (an address space of 200 MiB
// for some 300 MiB of answer), fails before the file is replaced: it keeps what it held.
TEST_F(GeminiLargeAnswerTest, AnAnswerThatCannotBeBuiltLeavesTheFileAsItWas) {
    const std::string kept = folder / "kept.png";
    Limits limits;
    limits.memory_bytes = std::size_t{200} << 20;
    const LimitedRun ran = save_small_images(3000, kept, limits);
    ASSERT_TRUE(ran.exited) << "signal " << ran.signal;
    const auto parsed = json::parse(first_line(ran.out), nullptr);
    ASSERT_TRUE(parsed) << ran.out.substr(0, 300);
    EXPECT_FALSE((*parsed)["success"].get<bool>()) << ran.out.substr(0, 300);
    EXPECT_EQ(read_bytes(kept), "the old image");
}

}  // namespace
}  // namespace tamrik
