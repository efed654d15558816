/*
 * Finds Unicode white space in UTF-8 by decoding one character at a time and testing its code
 * point. trim and split share decode and is_white_space, and return views into the caller's text,
 * which must outlive them. Bytes that form no valid sequence count as ordinary text, so they end
 * trimming and belong to words.
 */
#include "support/text/white_space.hpp"

#include "support/text/utf8.hpp"

namespace tamrik::white_space {
namespace {

// The code point of the valid sequence of `length` bytes starting at bytes[0].
char32_t decode(std::string_view bytes, std::size_t length) {
    auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(bytes[i])); };
    switch (length) {
        case 1: return b(0);
        case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
        case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    }
}

// Length of the White_Space character that ends `text`, or 0.
std::size_t trailing_space(std::string_view text) {
    // Tries ever longer tails until one is exactly one valid sequence. For a text ending in U+3000
    // (E3 80 80) the tails of 1 and 2 bytes start with a continuation byte and fail, and the third
    // matches.
    for (std::size_t length = 1; length <= 4 && length <= text.size(); ++length) {
        std::string_view tail = text.substr(text.size() - length);
        if (utf8::sequence_length(tail) == length) return is_white_space(decode(tail, length)) ? length : 0;
    }
    return 0;
}

}  // namespace

bool is_white_space(char32_t c) {
    // The argument is a code point, not a byte: 0x85 and 0xA0 also occur as continuation bytes
    // inside other characters.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim(std::string_view text) {
    while (!text.empty()) {
        std::size_t length = utf8::sequence_length(text);
        if (length == 0 || !is_white_space(decode(text, length))) break;
        text.remove_prefix(length);
    }
    while (std::size_t length = trailing_space(text)) text.remove_suffix(length);
    return text;
}

std::vector<std::string_view> split(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t at = 0, word_start = std::string_view::npos;
    while (at < text.size()) {
        std::size_t length = utf8::sequence_length(text.substr(at));
        bool white = length != 0 && is_white_space(decode(text.substr(at), length));
        if (white && word_start != std::string_view::npos) {
            words.push_back(text.substr(word_start, at - word_start));
            word_start = std::string_view::npos;
        } else if (!white && word_start == std::string_view::npos) {
            word_start = at;
        }
        // An invalid byte is passed singly, so a white space character right after it is still
        // seen.
        at += length == 0 ? 1 : length;
    }
    if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
    return words;
}

}  // namespace tamrik::white_space
