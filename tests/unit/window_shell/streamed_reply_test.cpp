// Large answers held for the page in pieces: the pieces join to the text exactly, each is given once,
// the answer goes with its last piece, and each piece is whole UTF-8 on its own.
#include <glib.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "streamed_reply.hpp"

namespace window_shell {
namespace {

// A text of the given length with characters of one to four bytes, so that piece ends fall inside them.
std::string mixed_text(std::size_t length) {
    const std::vector<std::string> characters{"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\"", "z"};
    std::string text;
    for (std::size_t i = 0; text.size() < length; ++i) text += characters[(i * 7 + i / 3) % characters.size()];
    return text;
}

TEST(StreamedReplies, PiecesJoinToTheTextInAnyOrderAndEachIsWholeUtf8) {
    struct Case {
        std::size_t length;
        std::size_t piece;
    };
    for (const Case c : {Case{1, 4}, Case{4, 4}, Case{5, 4}, Case{1000, 7}, Case{4096, 1024}, Case{100001, 4096}}) {
        SCOPED_TRACE(std::to_string(c.length) + " by " + std::to_string(c.piece));
        const std::string text = mixed_text(c.length);
        StreamedReplies replies;
        const auto held = replies.hold(text, c.piece);
        std::vector<std::string> pieces(held.pieces);
        // Taken from the last to the first: the order of arrival does not matter.
        for (std::size_t n = held.pieces; n-- > 0;) {
            auto piece = replies.take(held.id + "/" + std::to_string(n));
            ASSERT_TRUE(piece) << n;
            pieces[n] = std::move(*piece);
            EXPECT_TRUE(g_utf8_validate(pieces[n].data(), static_cast<gssize>(pieces[n].size()), nullptr)) << n;
            // A piece runs past its size only to finish a character; only the last may be shorter.
            EXPECT_LE(pieces[n].size(), c.piece + 3) << n;
            if (n + 1 < held.pieces) {
                EXPECT_GE(pieces[n].size(), c.piece) << n;
            }
            EXPECT_FALSE(pieces[n].empty());
        }
        std::string joined;
        for (const auto& piece : pieces) joined += piece;
        EXPECT_EQ(joined, text);
        EXPECT_EQ(replies.size(), 0u);
    }
}

TEST(StreamedReplies, NoPieceRunsFromOnePartIntoTheNext) {
    // Parts of 5, 9, 1 and 4 bytes, the second ending inside what would be a piece of 4.
    const std::string text = "aaaaa" "bbbbbbbbb" "c" "dddd";
    StreamedReplies replies;
    const auto held = replies.hold_parts(text, {5, 14, 15, 19}, 4);
    EXPECT_EQ(held.part_pieces, (std::vector<std::size_t>{2, 3, 1, 1}));
    ASSERT_EQ(held.pieces, 7u);
    std::vector<std::string> pieces;
    for (std::size_t n = 0; n < held.pieces; ++n) pieces.push_back(*replies.take(held.id + "/" + std::to_string(n)));
    EXPECT_EQ(pieces, (std::vector<std::string>{"aaaa", "a", "bbbb", "bbbb", "b", "c", "dddd"}));
    EXPECT_EQ(replies.size(), 0u);
}

TEST(StreamedReplies, EachPieceIsGivenOnceAndOnlyForItsAnswer) {
    StreamedReplies replies;
    const auto held = replies.hold(std::string(10, 'x'), 4);
    const auto other = replies.hold(std::string(3, 'y'), 4);
    ASSERT_EQ(held.pieces, 3u);
    ASSERT_EQ(other.pieces, 1u);
    EXPECT_NE(held.id, other.id);
    EXPECT_EQ(held.id.size(), 64u);
    EXPECT_EQ(replies.take(held.id + "/1"), "xxxx");
    for (const std::string& asked : std::vector<std::string>{held.id + "/1", held.id + "/3", held.id + "/-1", held.id + "/+0", held.id + "/0x",
                                     held.id + "/", held.id, held.id + "/0/0", std::string(64, '0') + "/0",
                                     "/0", "", held.id.substr(1) + "/0"})
        EXPECT_EQ(replies.take(asked), std::nullopt) << asked;
    EXPECT_EQ(replies.take(held.id + "/0"), "xxxx");
    EXPECT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies.take(held.id + "/2"), "xx");
    EXPECT_EQ(replies.size(), 1u);  // gone with its last piece
    EXPECT_EQ(replies.take(held.id + "/2"), std::nullopt);
    replies.clear();
    EXPECT_EQ(replies.take(other.id + "/0"), std::nullopt);
}

}  // namespace
}  // namespace window_shell
