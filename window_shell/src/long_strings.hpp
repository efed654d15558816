// The long strings of a large answer, handed to the page decoded. A page that parses the JSON text of an
// answer holds the text, the pieces it came in and the parsed value at once, and the engine's parser
// grows its own buffer for a long string on top: several times the answer. When the bulk of an answer is
// a few long string values (a file's content, say), their characters are decoded here instead and sent as
// parts of their own, which the page joins as they come and puts in place when it parses the small rest.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace window_shell {

// String values of at least this many bytes of JSON text are decoded for the page: a piece's worth
// (streamed_reply.hpp). Each such string is sent in pieces of its own, so shorter ones would each cost
// the page one more message than their share of a piece (1000 strings of 200 KiB took twice as long).
inline constexpr std::size_t kLongStringFrom = std::size_t{512} << 10;

// The most text the rest may keep for the text to be split. The page parses the rest with a reviver that
// puts the strings back, which costs it several times a plain parse of the same text (a rest of a million
// small values took seconds more than the whole text parsed plainly); up to this size it costs a few ms.
inline constexpr std::size_t kMostRestText = std::size_t{256} << 10;

// Rewrites the JSON text `text` in place into its parts, when string values of at least `least` bytes
// make up three quarters of it or more and the rest is at most kMostRestText: first each such string's
// characters (as UTF-8, its escapes undone), then the rest of the text with `"MARKk"` in place of the k-th
// string (counted from 0). The end of each part in the rewritten text, in that order. None, and the text unchanged, when it has no such
// strings, when they make up less, or when a string of theirs holds what a parser refuses (a raw control
// character, an escape JSON does not know) or escapes a character UTF-8 cannot hold (a lone surrogate).
// Keys stay in the rest, whatever their length.
std::optional<std::vector<std::size_t>> split_long_strings(std::string& text, std::string_view mark,
                                                           std::size_t least = kLongStringFrom);

}  // namespace window_shell
