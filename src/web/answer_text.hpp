// A command's answer written as JSON text straight into the envelope and held to a limit as it is
// written. What a peer sent may grow several-fold as text (a control byte is written "\u0001", each byte
// that is not UTF-8 becomes U+FFFD, a default fills each of a million empty records), so each part of the
// text is charged before it is written, and the first part that would pass the limit ends the writing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tamrik::answer_text {

// The most bytes of JSON text a web command answers with. The Base64 of the largest body (256 MiB become
// 341.3 MiB) fits with its headers, and so does text with a fair share of escapes.
inline constexpr std::uint64_t kLargestAnswer = std::uint64_t{384} << 20;

// The most bytes of JSON text one byte of a text makes, read as UTF-8 with faults made U+FFFD: a control
// byte is written "\u0001", a byte that is not UTF-8 makes three bytes of text.
inline constexpr std::uint64_t kMostPerTextByte = 6;

// The refusal of an answer of `command` that would pass `limit` bytes of JSON text.
std::string too_large(std::uint64_t limit, std::string_view command);

// The answer's JSON text as it grows, appended to `text`: each part is charged before it is written, and
// one that would take the answer past the limit is refused (false), nothing of it written. Once a part
// is refused, the text is to be dropped.
class Writer {
public:
    Writer(std::uint64_t limit, std::string& text) : limit_(limit), text_(text) {}

    bool literal(std::string_view bytes);
    // A JSON string of UTF-8 text.
    bool string(std::string_view text);
    // The bytes read as UTF-8, each fault made U+FFFD, as a JSON string, a piece at a time: the text a
    // piece that is not valid UTF-8 makes is held only while that piece is written.
    bool lossy_string(std::string_view bytes);
    bool base64_string(std::string_view bytes);

private:
    bool content(std::string_view text);
    bool charge(std::uint64_t bytes);

    std::uint64_t limit_;
    std::string& text_;
    std::uint64_t used_ = 0;
};

}  // namespace tamrik::answer_text
