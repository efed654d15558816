#include "documents/spreadsheets/spreadsheet_service_csv.hpp"

#include <array>
#include <cstring>

#include <fmt/format.h>

#include "support/json/json.hpp"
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

Result<std::string> decode_csv_text(std::string bytes, const std::optional<std::string>& encoding) {
    // One mark starts a file at most: the UTF-8 bytes, or the mark of the encoding given (FF FE of UTF-16LE)
    // decoded to the start of the text. Any further one is text.
    const bool marked = bytes.starts_with(kByteOrderMark);
    if (marked) bytes.erase(0, kByteOrderMark.size());
    if (!encoding) {
        if (!utf8::is_valid(bytes)) return Failure{std::string(kNotUtf8)};
        return bytes;
    }
    const auto found = text_encoding::find_encoding(*encoding);
    if (!found)
        return Failure{fmt::format("Unknown encoding '{}': use a name such as 'utf-8', 'windows-1252' or 'windows-1250'",
                                   *encoding)};
    const std::string name = text_encoding::lower_case_name(*found);
    if (*encoding != name) return Failure{fmt::format("encoding '{}' is written '{}'", *encoding, name)};
    auto text = text_encoding::decode_strict(*found, bytes);
    bytes = std::string();
    if (!text) return Failure{fmt::format("The file is not valid {}", name)};
    if (!marked && text->starts_with(kByteOrderMark)) text->erase(0, kByteOrderMark.size());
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

CsvCursor::CsvCursor(std::span<char> buffer, char separator, std::size_t at)
    : buffer_(buffer), separator_(separator), at_(at) {}

bool CsvCursor::to_record() {
    while (at_ < buffer_.size() && (buffer_[at_] == '\n' || buffer_[at_] == '\r')) ++at_;
    return at_ < buffer_.size();
}

CsvCursor::Field CsvCursor::field(bool undo) {
    char* const text = buffer_.data();
    const std::size_t n = buffer_.size();
    std::size_t& i = at_;
    const std::size_t start = i;
    std::size_t w = i;  // undoing, where the text is written: behind `i`, which reads
    Field out{{}, 0, 2, false};
    // The bytes from..to belong to the field's text.
    const auto take = [&](std::size_t from, std::size_t to) {
        if (undo) {
            if (w != from) std::memmove(text + w, text + from, to - from);
            w += to - from;
        } else {
            out.written += json::written_string_size(std::string_view(text + from, to - from)) - 2;
        }
        out.length += to - from;
    };
    if (i < n && text[i] == kQuote) {
        ++i;
        while (i < n) {
            const void* found = std::memchr(text + i, kQuote, n - i);
            const std::size_t quote = found ? static_cast<std::size_t>(static_cast<const char*>(found) - text) : n;
            take(i, quote);
            i = quote;
            if (i == n) break;
            ++i;
            if (i < n && text[i] == kQuote) {  // a doubled quote stands for one
                take(i, i + 1);
                ++i;
                continue;
            }
            break;
        }
    }
    // Unquoted text, or what follows a closing quote, runs to the separator or the line end.
    const std::size_t run = i;
    while (i < n && text[i] != separator_ && text[i] != '\n' && text[i] != '\r') ++i;
    take(run, i);
    if (undo) out.text = std::string_view(text + start, w - start);
    if (out.length == 0) out.written = kNullBytes;
    if (i < n && text[i] == separator_) {
        ++i;
        return out;
    }
    if (i < n) i += (text[i] == '\r' && i + 1 < n && text[i + 1] == '\n') ? 2 : 1;
    out.last = true;
    return out;
}

Result<CsvRecords> CsvRecords::read(std::span<char> buffer, char separator, AnswerBudget& budget) {
    CsvRecords out(buffer, separator);
    CsvCursor cursor(buffer, separator);
    std::uint64_t fields = 0;  // of the records after the header
    while (cursor.to_record()) {
        const std::size_t start = cursor.at();
        std::uint64_t count = 0, written = 0;
        bool blank = true;
        for (;;) {
            const CsvCursor::Field field = cursor.field(false);
            ++count;
            written += field.written;
            blank = blank && field.length == 0;
            if (field.last) break;
        }
        // A record of empty fields gives no record, and costs nothing.
        if (blank) continue;
        out.width_ = std::max<std::size_t>(out.width_, count);
        if (!out.header_) {
            out.header_ = start;
            out.header_width_ = count;
            continue;
        }
        if (auto refused = budget.charge(written)) return *refused;
        out.starts_.push_back(start);
        fields += count;
    }
    // A record shorter than the widest has null for each missing field.
    if (auto refused = budget.charge(kNullBytes, std::uint64_t{out.width_} * out.starts_.size() - fields)) return *refused;
    return out;
}

Result<RecordLayout> CsvRecords::layout(AnswerBudget& budget) {
    if (!header_) return RecordLayout();
    ColumnNames names(records(), budget);
    CsvCursor header(buffer_, separator_, *header_);
    for (std::size_t j = 0; j < width_; ++j) {
        std::string_view title;
        if (j < header_width_) title = header.field(true).text;
        if (auto refused = names.add(title)) return *refused;
    }
    return names.take();
}

void CsvRecords::write_value(std::size_t record, std::size_t column, std::string& out) {
    if (record != cursor_record_) {
        cursor_record_ = record;
        cursor_ = CsvCursor(buffer_, separator_, starts_[record]);
        record_done_ = false;
    }
    (void)column;  // the columns of a record come in order: its next field is this one's
    if (!record_done_) {
        const CsvCursor::Field field = cursor_.field(true);
        record_done_ = field.last;
        if (field.length > 0) {
            json::write_string_to(out, field.text);
            return;
        }
    }
    out += "null";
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
