#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/json/json.hpp"

namespace tamrik::json {
namespace {

TEST(JsonRead, KeepsKeyOrderAndNumberKinds) {
    ParseError error;
    auto v = parse(R"({"b":1,"a":-2,"c":1.5,"d":18446744073709551615,"e":-0,"f":1e2})", &error);
    ASSERT_TRUE(v) << error.message;
    EXPECT_EQ(write(*v), R"({"b":1,"a":-2,"c":1.5,"d":18446744073709551615,"e":0,"f":100.0})");
    EXPECT_TRUE((*v)["b"].is_number_unsigned());
    EXPECT_TRUE((*v)["a"].is_number_integer());
    EXPECT_TRUE((*v)["e"].is_number_unsigned());
    EXPECT_TRUE((*v)["f"].is_number_float());
}

TEST(JsonRead, FaultsNameLineAndColumn) {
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
    std::string ok(127, '['), deep(128, '[');
    ok += std::string(127, ']');
    deep += std::string(128, ']');
    ParseError error;
    EXPECT_TRUE(parse(ok, &error));
    EXPECT_FALSE(parse(deep, &error));
    EXPECT_NE(error.message.find("recursion limit exceeded"), std::string::npos);
}

TEST(JsonRead, DuplicateKeys) {
    SourceNotes notes;
    ParseOptions options;
    options.notes = &notes;
    ParseError error;
    const std::string text = R"({"x":1,"x":2,"n":{"title":1,"title":2},"title":"a","title":"b"})";
    auto later_wins = parse(text, &error, options);
    ASSERT_TRUE(later_wins) << error.message;
    EXPECT_EQ(write(*later_wins), R"({"x":2,"n":{"title":2},"title":"b"})");
    const auto* top = notes.repeats_in(*later_wins);
    ASSERT_TRUE(top);
    ASSERT_EQ(top->size(), 2u);
    EXPECT_EQ((*top)[0].key, "x");
    EXPECT_EQ((*top)[1].key, "title");
    EXPECT_EQ(notes.position((*top)[1].at), " at line 1 column 60");
    const auto* nested = notes.repeats_in((*later_wins)["n"]);
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->at(0).key, "title");
    EXPECT_FALSE(notes.repeats_in(Json::object()));
}

// Objects past the few keys that are compared one by one go through the hash index: repeats anywhere in a
// large object must still merge into the first place with the last value, and other keys keep their order.
TEST(JsonRead, RepeatsInLargeObjects) {
    const struct Case {
        std::size_t keys;
        std::vector<std::pair<std::size_t, std::size_t>> repeats;  // (key repeated, value given), appended
    } cases[] = {
        {15, {{0, 100}, {14, 101}}},
        {16, {{0, 100}, {15, 101}, {0, 102}}},
        {17, {{3, 100}}},
        {80000, {{0, 100}, {79999, 101}, {40000, 102}, {0, 103}}},
    };
    for (const auto& c : cases) {
        std::string text = "{";
        std::vector<std::uint64_t> expected(c.keys);
        for (std::size_t i = 0; i < c.keys; ++i) {
            text += fmt::format("{}\"k{}\":{}", i ? "," : "", i, i);
            expected[i] = i;
        }
        for (const auto& [key, value] : c.repeats) {
            text += fmt::format(",\"k{}\":{}", key, value);
            expected[key] = value;
        }
        text += "}";
        SourceNotes notes;
        ParseOptions options;
        options.notes = &notes;
        ParseError error;
        auto v = parse(text, &error, options);
        ASSERT_TRUE(v) << error.message;
        ASSERT_EQ(v->size(), c.keys);
        std::size_t i = 0;
        for (const auto& [key, value] : v->items()) {
            ASSERT_EQ(key, fmt::format("k{}", i)) << c.keys;
            ASSERT_EQ(value.get<std::uint64_t>(), expected[i]) << key;
            ++i;
        }
        const auto* repeats = notes.repeats_in(*v);
        ASSERT_TRUE(repeats);
        ASSERT_EQ(repeats->size(), c.repeats.size());
        for (std::size_t r = 0; r < c.repeats.size(); ++r)
            EXPECT_EQ((*repeats)[r].key, fmt::format("k{}", c.repeats[r].first));
    }
}

// Objects nested in a large one are read while its members are still being gathered: each keeps its own
// members and repeats, whatever keys it shares with the objects around it.
TEST(JsonRead, NestedObjectsKeepTheirOwnMembers) {
    // Member i of 40: {"ki":1,"k0":{"ki":2},"ki":3}, read as {"ki":3,"k0":{"ki":2}}; for i = 0 all three
    // keys are k0, read as {"k0":3}. The outer k39 is given again at the end and takes its first place.
    std::string text = "{", expected = "{";
    for (int i = 0; i < 40; ++i) {
        const char* sep = i ? "," : "";
        text += fmt::format(R"({}"k{}":{{"k{}":1,"k0":{{"k{}":2}},"k{}":3}})", sep, i, i, i, i);
        if (i == 0) expected += R"("k0":{"k0":3})";
        else if (i < 39) expected += fmt::format(R"(,"k{}":{{"k{}":3,"k0":{{"k{}":2}}}})", i, i, i);
    }
    text += R"(,"k39":{"last":true}})";
    expected += R"(,"k39":{"last":true}})";
    ParseError error;
    auto v = parse(text, &error);
    ASSERT_TRUE(v) << error.message;
    EXPECT_EQ(write(*v), expected);
}

// With positions asked for, the reader notes where each member and element ends and where each container
// closes, for messages that name the place of a value the decoder refused.
TEST(JsonRead, ExtentsOfValues) {
    SourceNotes notes;
    notes.positions = true;
    ParseOptions options;
    options.notes = &notes;
    ParseError error;
    const std::string text = "{\"a\": \"xy\",\n \"b\": [1, 22 ],\"a\":{}}";
    auto v = parse(text, &error, options);
    ASSERT_TRUE(v) << error.message;
    const auto* top = notes.extent_of(*v);
    ASSERT_TRUE(top);
    ASSERT_EQ(top->ends.size(), 2u);
    EXPECT_EQ(text.substr(top->ends[0], 2), "}}");  // "a" took its last value, the empty object
    EXPECT_EQ(text[top->ends[1]], ']');
    EXPECT_EQ(top->close, text.size() - 1);
    const auto* list = notes.extent_of((*v)["b"]);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->ends.size(), 2u);
    EXPECT_EQ(notes.position(list->ends[1]), " at line 2 column 12");
    EXPECT_EQ(notes.position(list->close), " at line 2 column 14");
}

TEST(JsonWrite, EscapesAndDoubles) {
    Json v = Json::array({"q\"b\\n\nt\x01é", 1.0, 0.1, 1e16, 1.5e-7, -2.5, 123456789.125, 1e300});
    EXPECT_EQ(write(v), "[\"q\\\"b\\\\n\\nt\\u0001é\",1.0,0.1,1e16,1.5e-7,-2.5,123456789.125,1e300]");
    EXPECT_EQ(write(Json(std::nan(""))), "null");
}

TEST(JsonWrite, EscapesAnywhereInLongTexts) {
    // Long texts are scanned a word at a time; an escape must be found at every offset within a word.
    const std::pair<char, std::string> specials[] = {{'"', "\\\""}, {'\\', "\\\\"}, {'\n', "\\n"},
                                                     {'\x1f', "\\u001f"}, {'\0', "\\u0000"}};
    for (const auto& [c, escaped] : specials) {
        for (std::size_t at = 0; at < 20; ++at) {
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
    auto v = parse(R"("\u00e9\ud83d\ude00\/\b")", &error);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->get<std::string>(), "é😀/\b");
}

}  // namespace
}  // namespace tamrik::json
