#include "documents/spreadsheets/spreadsheet_service_csv.hpp"

#include <array>
#include <cstring>

#include <fmt/format.h>

#include "support/text/text_encoding.hpp"
#include "support/text/utf8.hpp"

namespace tamrik::spreadsheet_service {
namespace {

constexpr std::string_view kNotUtf8 =
    "The file is not UTF-8: pass its encoding, e.g. encoding: 'windows-1252' (Western Europe) or 'windows-1250' "
    "(Central Europe)";
constexpr std::string_view kSepPrefix = "sep=";
constexpr std::size_t kDetectionCharacters = 1024;
constexpr std::array<char, 4> kCandidates = {',', '\t', ';', '|'};
constexpr char kQuote = '"';
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The scalar value at the start of valid UTF-8 text and its length in bytes.
std::pair<char32_t, std::size_t> first_character(std::string_view text) {
    const std::size_t length = std::max<std::size_t>(utf8::sequence_length(text), 1);
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    switch (length) {
        case 1: return {byte(0), 1};
        case 2: return {char32_t((byte(0) & 0x1F) << 6 | (byte(1) & 0x3F)), 2};
        case 3: return {char32_t((byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F)), 3};
        default:
            return {char32_t((byte(0) & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F)),
                    4};
    }
}

std::size_t line_end_length(std::string_view text) {
    if (text.substr(0, 2) == "\r\n") return 2;
    if (!text.empty() && (text[0] == '\n' || text[0] == '\r')) return 1;
    return 0;
}

// A character that cannot separate fields: it would end records or open quotes instead.
bool usable_separator(char32_t c) { return c < 0x80 && c != '\n' && c != '\r' && c != kQuote; }

}  // namespace

Result<std::string> decode_csv_text(std::string_view bytes, const std::optional<std::string>& encoding) {
    if (!encoding) {
        if (!utf8::is_valid(bytes)) return Failure{std::string(kNotUtf8)};
        return std::string(bytes);
    }
    const auto found = text_encoding::find_encoding(*encoding);
    if (!found)
        return Failure{fmt::format("Unknown encoding '{}': use a name such as 'utf-8', 'windows-1252' or 'windows-1250'",
                                   *encoding)};
    const std::string name = text_encoding::lower_case_name(*found);
    if (*encoding != name) return Failure{fmt::format("encoding '{}' is written '{}'", *encoding, name)};
    auto text = text_encoding::decode_strict(*found, bytes);
    if (!text) return Failure{fmt::format("The file is not valid {}", name)};
    return std::move(*text);
}

SepLine take_sep_line(std::string_view text) {
    if (text.substr(0, kSepPrefix.size()) != kSepPrefix || text.size() == kSepPrefix.size()) return {text, std::nullopt};
    const auto [separator, length] = first_character(text.substr(kSepPrefix.size()));
    const std::size_t line = kSepPrefix.size() + length;
    const std::size_t end = line_end_length(text.substr(line));
    if (end == 0) return {text, std::nullopt};
    return {text.substr(line + end), separator};
}

char detect_delimiter(std::string_view text) {
    std::array<std::size_t, kCandidates.size()> counts{};
    bool in_quotes = false;
    std::size_t position = 0;
    for (std::size_t seen = 0; seen < kDetectionCharacters && position < text.size(); ++seen) {
        const auto [c, length] = first_character(text.substr(position));
        position += length;
        if (c == static_cast<char32_t>(kQuote)) {
            in_quotes = !in_quotes;
            continue;
        }
        if (in_quotes) continue;
        for (std::size_t i = 0; i < kCandidates.size(); ++i)
            if (c == static_cast<char32_t>(kCandidates[i])) ++counts[i];
    }
    std::size_t best = 0;
    for (std::size_t i = 1; i < kCandidates.size(); ++i)
        if (counts[i] > counts[best]) best = i;
    return kCandidates[best];
}

Result<char> choose_delimiter(const std::optional<std::string>& delimiter, std::optional<char32_t> remembered,
                              std::string_view text) {
    if (delimiter) {
        if (delimiter->size() != 1 || !usable_separator(static_cast<unsigned char>((*delimiter)[0])))
            return Failure{fmt::format("delimiter '{}' must be one character, such as ',', ';', '\\t' or '|'", *delimiter)};
        return (*delimiter)[0];
    }
    // A "sep=" line naming a line end or the quote (such as an empty "sep=" line ended by CR LF) names no
    // separator a reader could use; the text decides instead.
    if (remembered && usable_separator(*remembered)) return static_cast<char>(*remembered);
    return detect_delimiter(text);
}

CsvFields read_csv_fields(std::span<char> buffer, char separator) {
    char* const text = buffer.data();
    const std::size_t n = buffer.size();
    CsvFields out;
    std::size_t i = 0;
    // A byte order mark that decoding kept (a UTF-16 file, a second mark) is not part of the first field.
    if (std::string_view(text, n).starts_with(kByteOrderMark)) i = kByteOrderMark.size();
    while (i < n) {
        // At the start of a record: empty lines hold no record.
        if (text[i] == '\n' || text[i] == '\r') {
            ++i;
            continue;
        }
        out.record_starts.push_back(out.fields.size());
        for (;;) {
            // One field, its quotes undone in place: `w` writes behind `i`, which reads.
            const std::size_t start = i;
            std::size_t w = i;
            if (i < n && text[i] == kQuote) {
                ++i;
                while (i < n) {
                    const void* found = std::memchr(text + i, kQuote, n - i);
                    const std::size_t quote = found ? static_cast<std::size_t>(static_cast<const char*>(found) - text) : n;
                    std::memmove(text + w, text + i, quote - i);
                    w += quote - i;
                    i = quote;
                    if (i == n) break;
                    ++i;
                    if (i < n && text[i] == kQuote) {
                        text[w++] = kQuote;
                        ++i;
                        continue;
                    }
                    break;
                }
            }
            // Unquoted text, or what follows a closing quote, runs to the separator or the line end.
            const std::size_t run = i;
            while (i < n && text[i] != separator && text[i] != '\n' && text[i] != '\r') ++i;
            if (w != run) std::memmove(text + w, text + run, i - run);
            w += i - run;
            out.fields.emplace_back(text + start, w - start);
            if (i < n && text[i] == separator) {
                ++i;
                continue;
            }
            if (i < n) i += (text[i] == '\r' && i + 1 < n && text[i + 1] == '\n') ? 2 : 1;
            break;
        }
    }
    return out;
}

void append_csv_field(std::string& out, std::string_view field) {
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        out.append(field);
        return;
    }
    out += kQuote;
    for (char c : field) {
        if (c == kQuote) out += kQuote;
        out += c;
    }
    out += kQuote;
}

}  // namespace tamrik::spreadsheet_service
