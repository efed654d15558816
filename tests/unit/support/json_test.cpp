/*
 * Checks the JSON reader and writer against literal texts: what parse takes and write gives back,
 * the message a fault leaves, the nesting bound, repeated keys and string escapes. A refused text
 * gives a false result and leaves its reason in the ParseError passed in, so the tests assert the
 * result before dereferencing it. Written text is compared whole, which pins key order and number
 * layout as well.
 */
#include <gtest/gtest.h>

#include "support/json.hpp"

namespace tamrik::json {
namespace {

TEST(JsonRead, KeepsKeyOrderAndNumberKinds) {
    ParseError error;
    // The value of "d" is 2^64 - 1, which a double could not hold exactly. "e" loses its sign and
    // reads as unsigned 0, while the exponent alone makes "f" a float, written back as 100.0.
    auto v = parse(R"({"b":1,"a":-2,"c":1.5,"d":18446744073709551615,"e":-0,"f":1e2})", &error);
    ASSERT_TRUE(v) << error.message;
    EXPECT_EQ(write(*v), R"({"b":1,"a":-2,"c":1.5,"d":18446744073709551615,"e":0,"f":100.0})");
    EXPECT_TRUE((*v)["b"].is_number_unsigned());
    EXPECT_TRUE((*v)["a"].is_number_integer());
    EXPECT_TRUE((*v)["e"].is_number_unsigned());
    EXPECT_TRUE((*v)["f"].is_number_float());
}

TEST(JsonRead, FaultsNameLineAndColumn) {
    // Columns count from 1 and start again after a newline: in the three-line case the space is
    // column 1 and the x column 2. Empty text gives column 0.
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"[1,\n2,\n x]", "expected value at line 3 column 2"},
        {"{} {}", "trailing characters at line 1 column 4"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"01", "invalid number at line 1 column 2"},
        {"\xEF\xBB\xBF{}", "unexpected byte-order mark at the start of the text at line 1 column 1"},
        {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
    };
    for (const auto& c : cases) {
        ParseError error;
        EXPECT_FALSE(parse(c.text, &error)) << c.text;
        EXPECT_EQ(error.message, c.message) << c.text;
    }
}

TEST(JsonRead, NestingLimit) {
    // The two depths sit on either side of the bound. Both texts are closed properly, so depth is
    // the only fault the second can have.
    std::string ok(127, '['), deep(128, '[');
    ok += std::string(127, ']');
    deep += std::string(128, ']');
    ParseError error;
    EXPECT_TRUE(parse(ok, &error));
    EXPECT_FALSE(parse(deep, &error));
    EXPECT_NE(error.message.find("recursion limit exceeded"), std::string::npos);
}

TEST(JsonRead, DuplicateKeys) {
    std::vector<std::string> unique = {"title"};
    ParseOptions options;
    // The options hold a pointer to the list, so it must outlive both parse calls. Only "title" at
    // the top level is refused when repeated; "x" and the nested "title" take their last value.
    options.unique_top_level_keys = &unique;
    ParseError error;
    auto later_wins = parse(R"({"x":1,"x":2,"n":{"title":1,"title":2}})", &error, options);
    ASSERT_TRUE(later_wins);
    EXPECT_EQ(write(*later_wins), R"({"x":2,"n":{"title":2}})");
    EXPECT_FALSE(parse(R"({"title":"a","title":"b"})", &error, options));
    // Column 22 is the opening quote of the second value, just past the repeated key and its
    // colon.
    EXPECT_EQ(error.message, "duplicate field `title` at line 1 column 22");
}

TEST(JsonWrite, EscapesAndDoubles) {
    Json v = Json::array({"q\"b\\n\nt\x01é", 1.0, 0.1, 1e16, 1.5e-7, -2.5, 123456789.125, 1e300});
    EXPECT_EQ(write(v), "[\"q\\\"b\\\\n\\nt\\u0001é\",1.0,0.1,1e16,1.5e-7,-2.5,123456789.125,1e300]");
    // JSON has no NaN, so null stands in for it.
    EXPECT_EQ(write(Json(std::nan(""))), "null");
}

TEST(JsonWrite, EscapesAnywhereInLongTexts) {
    // Long texts are scanned a word at a time; an escape must be found at every offset within a word.
    const std::pair<char, std::string> specials[] = {{'"', "\\\""}, {'\\', "\\\\"}, {'\n', "\\n"},
                                                     {'\x1f', "\\u001f"}, {'\0', "\\u0000"}};
    for (const auto& [c, escaped] : specials) {
        for (std::size_t at = 0; at < 20; ++at) {
            // Offsets stop at 19, so the special character never collides with the 0x7F put at 23.
            std::string text(24, 'A');
            text[at] = c;
            text[23] = '\x7f';  // not escaped
            std::string expected = "\"" + text.substr(0, at) + escaped + text.substr(at + 1) + "\"";
            EXPECT_EQ(write(Json(text)), expected) << "offset " << at;
        }
    }
    EXPECT_EQ(write(Json(std::string(17, 'z') + "\xC3\xA9")), "\"" + std::string(17, 'z') + "\xC3\xA9\"");
}

TEST(JsonRoundTrip, StringsWithEscapes) {
    ParseError error;
    // The raw string leaves the escapes for the parser; the surrogate pair must join into one code
    // point, U+1F600.
    auto v = parse(R"("\u00e9\ud83d\ude00\/\b")", &error);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->get<std::string>(), "é😀/\b");
}

}  // namespace
}  // namespace tamrik::json
