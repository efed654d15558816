// The long strings of a large answer, decoded for the page: what becomes a part of its own, what stays in
// the rest with a mark in its place, and the texts left as they are.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "long_strings.hpp"

namespace window_shell {
namespace {

std::string filler(std::size_t n) { return std::string(n, 'x'); }

struct Split {
    std::vector<std::string> strings;  // the decoded parts, in order
    std::string rest;
};

std::optional<Split> split(std::string text, std::size_t least) {
    const std::string before = text;
    const auto ends = split_long_strings(text, "M", least);
    if (!ends) {
        EXPECT_EQ(text, before) << "a text not split is left as it was";
        return std::nullopt;
    }
    Split out;
    std::size_t begin = 0;
    for (std::size_t i = 0; i < ends->size(); ++i) {
        std::string part = text.substr(begin, (*ends)[i] - begin);
        begin = (*ends)[i];
        if (i + 1 < ends->size()) out.strings.push_back(std::move(part));
        else out.rest = std::move(part);
    }
    EXPECT_EQ(begin, text.size());
    return out;
}

TEST(LongStrings, LongValuesAreDecodedAndMarkedInTheRest) {
    const std::string x = filler(40);
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> strings;
        std::string rest;
    };
    const std::vector<Case> cases = {
        {"one value", R"({"data":")" + x + R"("})", {x}, R"({"data":"M0"})"},
        {"every escape",
         R"([")" + x + R"(\"\\\/\b\f\n\r\t\u0041\u00e9\u20AC\ud83d\ude00\u0000"])",
         {x + "\"\\/\b\f\n\r\tA\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" + std::string(1, '\0')},
         R"(["M0"])"},
        {"raw UTF-8 passes", "[\"" + x + "\xC3\xA9\xF0\x9F\x98\x80\"]", {x + "\xC3\xA9\xF0\x9F\x98\x80"}, R"(["M0"])"},
        {"two, nested, short ones kept",
         R"({"a":[")" + x + R"(",{"b":")" + x + R"(y","c":"short"}]})",
         {x, x + "y"},
         R"({"a":["M0",{"b":"M1","c":"short"}]})"},
        {"a long key stays, its value goes",
         R"({")" + x + R"(" : ")" + x + x + x + x + R"("})",
         {x + x + x + x},
         R"({")" + x + R"(" : "M0"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = split(c.text, 32);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->strings, c.strings);
        EXPECT_EQ(got->rest, c.rest);
    }
}

TEST(LongStrings, TextsWithoutWhatTheyNeedStayWhole) {
    const std::string x = filler(40);
    struct Case {
        const char* name;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"no long string", R"({"a":"short","b":[1,2,3]})"},
        {"only a long key", R"({")" + x + R"(":1})"},
        {"less than three quarters", R"({"a":")" + x + R"(","pad":[)" + filler(20) + R"(]})"},
        {"a lone high surrogate", R"([")" + x + R"(\ud800"])"},
        {"a lone low surrogate", R"([")" + x + R"(\udc00"])"},
        {"a high surrogate before another character", R"([")" + x + R"(\ud83d\u0041"])"},
        {"an escape JSON does not know", R"([")" + x + R"(\x"])"},
        {"a raw control character", "[\"" + x + "\x01\"]"},
        {"a raw tab", "[\"" + x + "\t" + x + "\"]"},
        {"a raw newline at its start", "[\"\n" + x + "\"]"},
        {"an unfinished literal", R"([")" + x},
        {"an empty text", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(split(c.text, 32));
    }
}

// The scan passes several bytes at a time: a quote, an escape or a raw control character is found
// wherever it falls within them, and each kept run lands where it belongs.
TEST(LongStrings, EscapesAreFoundAtEveryOffset) {
    for (std::size_t at = 0; at < 24; ++at) {
        SCOPED_TRACE(at);
        const std::string before = filler(at);
        const std::string after = filler(40);
        const auto got = split("[\"" + before + R"(\n\"\u00e9)" + after + R"(",")" + after + R"("])", 32);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->strings, (std::vector<std::string>{before + "\n\"\xC3\xA9" + after, after}));
        EXPECT_EQ(got->rest, R"(["M0","M1"])");
        EXPECT_FALSE(split("[\"" + before + "\x1f" + after + "\"]", 32));
    }
}

// The page puts the strings back while it parses the rest, which costs it several times a plain parse:
// a rest of many values is parsed as the whole text is, however long the strings beside it.
TEST(LongStrings, ALargeRestStaysWhole) {
    const std::string value = filler(8 * kMostRestText);
    const auto text_with_rest = [&](std::size_t rest) {
        std::string text = R"({"data":")" + value + R"(","n":[)";
        while (text.size() - value.size() < rest) text += "1,";
        text += "1]}";
        return text;
    };
    EXPECT_FALSE(split(text_with_rest(kMostRestText + 1), 32));
    const auto small = split(text_with_rest(kMostRestText - 64), 32);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->strings, std::vector<std::string>{value});
}

}  // namespace
}  // namespace window_shell
