#include "web/email_header.hpp"

#include <algorithm>
#include <vector>

#include "support/text/base64.hpp"
#include "support/text/utf8.hpp"

namespace tamrik::email_header {
namespace {

// The line length to fold at (RFC 5322 asks for 78 octets without the line end).
constexpr std::size_t kFoldWidth = 78;
// The longest word written as it is: with its leading space and a comma after it, it still fits a line
// of kFoldWidth. A longer word is carried by encoded words, which can be split.
constexpr std::size_t kLongestRawWord = kFoldWidth - 2;
// Bytes of UTF-8 per encoded word: "=?utf-8?b?" and "?=" around the 56 Base64 characters of 42 bytes
// make 68 characters, which fit a first line after "Subject: " within kFoldWidth.
constexpr std::size_t kEncodedWordBytes = 42;
constexpr std::string_view kCrlf = "\r\n";

bool is_white(char c) { return c == ' ' || c == '\t'; }

// Printable ASCII (tab included) whose words, and the runs of white space between them, all fit a folded
// line: a header folds only where white space has a word after it, so a long run cannot be split.
bool can_stand_raw(std::string_view text) {
    std::size_t word = 0;
    std::size_t gap = 0;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x7f || (byte < 0x20 && c != '\t')) return false;
        word = is_white(c) ? 0 : word + 1;
        gap = is_white(c) ? gap + 1 : 0;
        if (word > kLongestRawWord || gap > kLongestRawWord) return false;
    }
    return true;
}

// Base64 encoded words of whole characters, separated by spaces (where the header folds).
std::string encoded_words(std::string_view text) {
    std::string out;
    while (!text.empty()) {
        std::size_t take = 0;
        while (take < text.size()) {
            std::size_t length = std::max<std::size_t>(1, utf8::sequence_length(text.substr(take)));
            if (take + length > kEncodedWordBytes && take > 0) break;
            take += length;
        }
        if (!out.empty()) out += ' ';
        out += "=?utf-8?b?" + base64::encode(text.substr(0, take)) + "?=";
        text.remove_prefix(take);
    }
    return out;
}


bool is_atom(std::string_view word) {
    return !word.empty() && word.size() <= kLongestRawWord && !looks_encoded(word) &&
           std::all_of(word.begin(), word.end(), is_atext);
}

// A display name in encoded words. Its atoms stay as they are, each between single spaces, and only the
// runs of other words between them are encoded: readers differ on the space between two adjacent encoded
// words (RFC 2047 drops it, some parsers of address headers keep it), so the fewer such pairs, the better.
std::string encoded_phrase(std::string_view name) {
    std::vector<std::string_view> words;
    for (std::size_t start = 0;;) {
        std::size_t end = name.find(' ', start);
        words.push_back(name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    auto stands_raw = [&](std::size_t i) {
        return is_atom(words[i]) && (i == 0 || !words[i - 1].empty()) &&
               (i + 1 == words.size() || !words[i + 1].empty());
    };
    std::string out;
    std::string run;
    auto end_run = [&] {
        if (run.empty()) return;
        if (!out.empty()) out += ' ';
        out += encoded_words(run);
        run.clear();
    };
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (stands_raw(i)) {
            end_run();
            if (!out.empty()) out += ' ';
            out += words[i];
        } else {
            // The spaces inside a run are its own, so it starts with the word, even an empty one.
            if (i > 0 && !stands_raw(i - 1)) run += ' ';
            run += words[i];
        }
    }
    end_run();
    return out;
}

// A place to fold: a space or a tab with something else after it, so that no line is white space only.
bool is_fold_point(std::string_view line, std::size_t at) {
    return is_white(line[at]) && at + 1 < line.size() && !is_white(line[at + 1]);
}

}  // namespace

bool looks_encoded(std::string_view text) { return text.find("=?") != std::string_view::npos; }

bool is_atext(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

std::string header(std::string_view name, std::string_view value) {
    std::string line = std::string(name) + ": " + std::string(value);
    std::string out;
    out.reserve(line.size() + line.size() / kFoldWidth * 3 + 2);
    // The first line may not fold before its value starts; a continuation line starts with its space.
    std::size_t start = 0;
    std::size_t earliest = name.size() + 2;
    while (line.size() - start > kFoldWidth) {
        std::size_t fold = 0;
        for (std::size_t at = std::min(start + kFoldWidth, line.size() - 1); at > earliest && fold == 0; --at)
            if (is_fold_point(line, at)) fold = at;
        // A word longer than the width: fold right after it.
        for (std::size_t at = start + kFoldWidth + 1; fold == 0 && at < line.size(); ++at)
            if (is_fold_point(line, at)) fold = at;
        if (fold == 0) break;
        out.append(line, start, fold - start);
        out += kCrlf;
        start = fold;
        earliest = fold;
    }
    out.append(line, start);
    return out += kCrlf;
}

std::string display_name(std::string_view name) {
    if (!can_stand_raw(name) || looks_encoded(name)) return encoded_phrase(name);
    // Atoms between single spaces; any other white space is kept only by a quoted string, since readers
    // take a run of it between atoms for one space.
    bool plain = !name.empty() && name.front() != ' ' && name.back() != ' ' &&
                 name.find("  ") == std::string_view::npos &&
                 std::all_of(name.begin(), name.end(), [](char c) { return is_atext(c) || c == ' '; });
    if (plain) return std::string(name);
    std::string quoted = "\"";
    for (char c : name) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

std::string unstructured(std::string_view text) {
    // White space at either end would go with the header's own (readers strip it after the colon and at
    // the line's end); inside an encoded word it stays.
    const bool padded = !text.empty() && (is_white(text.front()) || is_white(text.back()));
    if (can_stand_raw(text) && !looks_encoded(text) && !padded) return std::string(text);
    return encoded_words(text);
}

}  // namespace tamrik::email_header
