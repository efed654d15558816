// Header lines of an e-mail message: folded at 78 octets wherever white space allows it, texts that are not
// plain ASCII (or hold a word no line could carry) as RFC 2047 encoded words, display names as atoms or a
// quoted string. No line a header() makes passes 998 octets unless one of its words does, and the words of
// display_name() and unstructured() never do.
#pragma once

#include <string>
#include <string_view>

namespace tamrik::email_header {

// Text a reader could take for an encoded word, and decode: RFC 2047 asks for whole words, but readers
// also find them inside words, quoted strings and parameter values.
bool looks_encoded(std::string_view text);
// The characters of an atom (RFC 5322 atext).
bool is_atext(char c);

// "Name: value" and its line end, folded. Every space or tab of the value followed by something else is
// a place where the header may fold (it begins the next line), so the value must hold white space only
// where white space may stand: the texts of display_name() and unstructured() and their separators do.
std::string header(std::string_view name, std::string_view value);

// A display name as a phrase: atoms as they are, a quoted string when it holds specials or runs of white
// space, encoded words when it is not plain printable ASCII, a word of it is too long for a line, or it
// holds text a reader could decode as an encoded word ("=?").
std::string display_name(std::string_view name);

// An unstructured text (a subject): itself when it is plain printable ASCII with no word too long for a
// line, nothing a reader could decode as an encoded word and no white space at either end; else encoded
// words, which keep it as it is.
std::string unstructured(std::string_view text);

}  // namespace tamrik::email_header
