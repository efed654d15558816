// Large answers on their way to the page. WebKit's script-message reply copies its value several times
// in this process (into a script string, a serialised form, the message to the web process), so an
// answer of hundreds of megabytes would cost the shell many times its size at once. A large answer is
// kept here instead, the page is answered with its id and its number of pieces, and the bridge asks for
// the pieces, a few at a time, through the same message handler, and joins them. The text goes when its
// last piece has been given.
//
// Pieces as message replies, not one response from the page's scheme: WebKit hands a scheme's body to the
// web process 8 KiB at a time, each its own message through fresh shared memory, which took minutes for a
// few hundred megabytes; a reply of half a megabyte is one message.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace window_shell {

// Resolutions from this size on are held and given in pieces.
inline constexpr std::size_t kStreamedFrom = std::size_t{1} << 20;

// The size of one piece (a piece runs on by up to three bytes so that it holds whole UTF-8 characters:
// each becomes a script string on its own). Each piece leaves its script string, and the buffers WebKit
// serialised and sent it in, to WebKit's collector and allocator, which give them back only a while
// later: 128 MiB made into script strings 2 MiB at a time held up to 23 MiB at once, half a megabyte at
// a time 12 MiB, and took no longer.
inline constexpr std::size_t kStreamedPiece = std::size_t{512} << 10;

// Where the pieces of a text of valid UTF-8 begin: 0 and then about every `piece` bytes, each at the
// first byte of a character. Empty for an empty text.
std::vector<std::size_t> piece_starts(std::string_view text, std::size_t piece);

// The held answers of one webview; main thread only.
class StreamedReplies {
public:
    struct Held {
        std::string id;     // not guessable
        std::size_t pieces; // how many the page asks for, numbered from 0
        std::vector<std::size_t> part_pieces;  // how many of them each part has, in order
    };
    // Keeps the text until the page has had all its pieces.
    Held hold(std::string text, std::size_t piece = kStreamedPiece);
    // The same for a text of parts, which end at `part_ends` (the last at the text's end): no piece runs
    // from one part into the next.
    Held hold_parts(std::string text, const std::vector<std::size_t>& part_ends, std::size_t piece = kStreamedPiece);
    // A copy of one piece, for "ID/N" (N from 0): the script string made from it is a copy too, so no
    // piece given out needs the text to stay. Each piece is given once, and the answer is let go with its
    // last piece. None for an unknown answer, a piece out of range, or one given before.
    std::optional<std::string> take(std::string_view id_and_piece);
    // The page has gone (navigation, teardown): what it did not ask for is dropped.
    void clear();
    std::size_t size() const { return held_.size(); }

private:
    struct Answer {
        std::string text;
        std::vector<std::size_t> starts;
        std::vector<bool> given;
        std::size_t left = 0;
    };
    std::unordered_map<std::string, Answer> held_;
};

}  // namespace window_shell
