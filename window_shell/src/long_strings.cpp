#include "long_strings.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace window_shell {

namespace {

// A string literal of the text: the offsets of its two quotes.
struct Literal {
    std::size_t open;
    std::size_t close;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The value of the four hex digits at `at`, or none.
std::optional<unsigned> hex4(std::string_view text, std::size_t at) {
    if (at + 4 > text.size()) return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const char c = text[i];
        value <<= 4;
        if (c >= '0' && c <= '9') value |= static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') value |= static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') value |= static_cast<unsigned>(c - 'A' + 10);
        else return std::nullopt;
    }
    return value;
}

bool is_high_surrogate(unsigned u) { return u >= 0xD800 && u < 0xDC00; }
bool is_low_surrogate(unsigned u) { return u >= 0xDC00 && u < 0xE000; }

// The character of the \u escape at `at` (the backslash) and the length of its escape: a surrogate pair
// is one character of two escapes. None for a lone surrogate or bad digits.
std::optional<std::pair<unsigned, std::size_t>> unicode_escape(std::string_view text, std::size_t at) {
    const auto first = hex4(text, at + 2);
    if (!first || is_low_surrogate(*first)) return std::nullopt;
    if (!is_high_surrogate(*first)) return std::pair(*first, std::size_t{6});
    if (at + 12 > text.size() || text[at + 6] != '\\' || text[at + 7] != 'u') return std::nullopt;
    const auto second = hex4(text, at + 8);
    if (!second || !is_low_surrogate(*second)) return std::nullopt;
    return std::pair(0x10000 + ((*first - 0xD800) << 10) + (*second - 0xDC00), std::size_t{12});
}

// True when one of the eight bytes ends a run of plain string bytes: a quote, a reverse solidus or a raw
// control character.
bool word_ends_run(std::uint64_t w) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    const auto has_zero = [](std::uint64_t v) { return ((v - kOnes) & ~v & kHigh) != 0; };
    const bool control = ((w - kOnes * 0x20) & ~w & kHigh) != 0;
    return control || has_zero(w ^ (kOnes * '"')) || has_zero(w ^ (kOnes * '\\'));
}

// The first byte from `i` on that ends a run of plain string bytes, or the text's size. Long strings
// without escapes (Base64, most file content) pass eight bytes at a time.
std::size_t run_end(std::string_view text, std::size_t i) {
    for (; i < text.size(); ++i) {
        while (i + 8 <= text.size()) {
            std::uint64_t w;
            std::memcpy(&w, text.data() + i, 8);
            if (word_ends_run(w)) break;
            i += 8;
        }
        if (i >= text.size()) break;
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == '"' || c == '\\') return i;
    }
    return text.size();
}

// Finds the closing quote of the literal opened at `open`; none when the text ends first. `decodable`
// turns false at what a parser would refuse (a raw control character, an escape that is none of JSON's)
// and at an escape that has no UTF-8 form: decoding must not make a faulty text pass.
std::optional<std::size_t> literal_end(std::string_view text, std::size_t open, bool& decodable) {
    for (std::size_t i = run_end(text, open + 1); i < text.size(); i = run_end(text, i)) {
        const char c = text[i];
        if (c == '"') return i;
        if (c != '\\') {
            decodable = false;
            ++i;
            continue;
        }
        const char kind = i + 1 < text.size() ? text[i + 1] : '\0';
        if (kind == 'u') {
            const auto escape = unicode_escape(text, i);
            if (!escape) decodable = false;
            i += escape ? escape->second : 2;
        } else {
            if (std::strchr("\"\\/bfnrt", kind) == nullptr || kind == '\0') decodable = false;
            i += 2;
        }
    }
    return std::nullopt;
}

// How much of a text of `size` bytes the rest may keep for the text to be split.
std::size_t most_rest(std::size_t size) { return std::min(size / 4, kMostRestText); }

// The long string values of the text, in order, and the bytes they take; none as soon as the rest of
// the text has passed what it may keep (a text of many short values is not read to its end).
std::optional<std::vector<Literal>> long_literals(std::string_view text, std::size_t least, std::size_t& bytes) {
    std::vector<Literal> found;
    bytes = 0;
    const std::size_t rest_at_most = most_rest(text.size());
    for (std::size_t at = 0;;) {
        if (at - bytes > rest_at_most) return std::nullopt;
        const void* quote = std::memchr(text.data() + at, '"', text.size() - at);
        if (!quote) break;
        const std::size_t open = static_cast<std::size_t>(static_cast<const char*>(quote) - text.data());
        bool decodable = true;
        const auto close = literal_end(text, open, decodable);
        if (!close) return std::nullopt;  // not a text of whole literals
        at = *close + 1;
        if (*close - open - 1 < least) continue;
        std::size_t next = at;
        while (next < text.size() && is_space(text[next])) ++next;
        if (next < text.size() && text[next] == ':') continue;  // a key
        if (!decodable) return std::nullopt;
        found.push_back({open, *close});
        bytes += *close - open + 1;
    }
    return found;
}

void put_utf8(std::string& text, std::size_t& write, unsigned c) {
    if (c < 0x80) {
        text[write++] = static_cast<char>(c);
    } else if (c < 0x800) {
        text[write++] = static_cast<char>(0xC0 | (c >> 6));
        text[write++] = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        text[write++] = static_cast<char>(0xE0 | (c >> 12));
        text[write++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text[write++] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        text[write++] = static_cast<char>(0xF0 | (c >> 18));
        text[write++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        text[write++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text[write++] = static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes the characters of the literal to `write` onwards, in the same text: every escape is at least as
// long as what it stands for, so the writing never overtakes the reading. Runs between escapes move in one
// go, and a string that is already in its place is not touched. The end of what was written.
std::size_t decode_in_place(std::string& text, const Literal& literal, std::size_t write) {
    for (std::size_t read = literal.open + 1; read < literal.close;) {
        if (text[read] != '\\') {
            const void* found = std::memchr(text.data() + read, '\\', literal.close - read);
            const std::size_t plain_end =
                found ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) : literal.close;
            if (write != read) std::memmove(text.data() + write, text.data() + read, plain_end - read);
            write += plain_end - read;
            read = plain_end;
            continue;
        }
        const char kind = text[read + 1];
        if (kind == 'u') {
            const auto escape = unicode_escape(text, read);  // checked when the literal was found
            put_utf8(text, write, escape->first);
            read += escape->second;
            continue;
        }
        char plain = kind;  // \" \\ \/
        switch (kind) {
            case 'b': plain = '\b'; break;
            case 'f': plain = '\f'; break;
            case 'n': plain = '\n'; break;
            case 'r': plain = '\r'; break;
            case 't': plain = '\t'; break;
            default: break;
        }
        text[write++] = plain;
        read += 2;
    }
    return write;
}

}  // namespace

std::optional<std::vector<std::size_t>> split_long_strings(std::string& text, std::string_view mark,
                                                           std::size_t least) {
    std::size_t bytes = 0;
    const auto literals = long_literals(text, least, bytes);
    if (!literals || literals->empty() || text.size() - bytes > most_rest(text.size())) return std::nullopt;
    // The rest is written beside the text (kMostRestText at most) while the strings are decoded to its
    // front; it then follows them, within the text's own room.
    std::string rest;
    rest.reserve(text.size() - bytes + literals->size() * (mark.size() + 24));
    std::vector<std::size_t> ends;
    ends.reserve(literals->size() + 1);
    std::size_t write = 0;
    std::size_t from = 0;
    for (std::size_t k = 0; k < literals->size(); ++k) {
        const Literal& literal = (*literals)[k];
        rest.append(text, from, literal.open - from);
        rest += '"';
        rest += mark;
        rest += std::to_string(k);
        rest += '"';
        write = decode_in_place(text, literal, write);
        ends.push_back(write);
        from = literal.close + 1;
    }
    rest.append(text, from, std::string::npos);
    text.resize(write);
    text += rest;
    ends.push_back(text.size());
    return ends;
}

}  // namespace window_shell
