// CSV text in both directions: the reading steps of an import (the text encoding, an Excel "sep=" first
// line, the separator given or detected, a reader that takes records of any length), and the quoting of
// fields for an export.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "documents/spreadsheets/spreadsheet_service_records.hpp"
#include "support/expected.hpp"

namespace tamrik::spreadsheet_service {

// The file's bytes without a UTF-8 byte order mark as UTF-8 text: strict UTF-8 without an encoding (the
// bytes themselves, no copy of them), else the encoding named by its lower-case canonical name, decoded
// strictly.
Result<std::string> decode_csv_text(std::string bytes, const std::optional<std::string>& encoding);

struct SepLine {
    std::string_view text;           // the text without the "sep=" line
    std::optional<char32_t> separator;  // the character the line named
};
// Removes a first line "sep=X" (X one character, then CR LF, LF or CR) and remembers X.
SepLine take_sep_line(std::string_view text);

// The most frequent of , TAB ; | outside double quotes within the first 1024 characters; ties go to the
// earlier of them, none at all gives the comma.
char detect_delimiter(std::string_view text);

// The separator: the page's `delimiter`, else the one a "sep=" line named, else the detected one.
Result<char> choose_delimiter(const std::optional<std::string>& delimiter, std::optional<char32_t> remembered,
                              std::string_view text);

// Reads a CSV text's records field by field from a place in it.
class CsvCursor {
public:
    struct Field {
        std::string_view text;  // when its quotes were undone
        std::size_t length;     // the bytes of its text
        std::uint64_t written;  // the bytes the records write for it: its text as a JSON string, or null
        bool last;              // it ended its record
    };
    // A byte order mark that decoding kept (a UTF-16 file, a second mark) is not part of the first field.
    CsvCursor(std::span<char> buffer, char separator, std::size_t at = 0);
    // Steps over the empty lines before a record, which hold none: false at the end of the text.
    bool to_record();
    std::size_t at() const { return at_; }
    // The next field of the record. With `undo`, its quotes are undone in the buffer itself (a field never
    // grows when its quotes go) and its text is a view into the buffer, which must outlive it; without,
    // nothing moves and only its sizes are counted.
    Field field(bool undo);

private:
    std::span<char> buffer_;
    char separator_;
    std::size_t at_;
};

// The records of a CSV text (which may differ in length) from a first reading that keeps nothing of their
// fields, only where each record after the header starts: it charges the budget with every value of those
// records as they write it, and with the nulls of the records shorter than the widest. The header (the
// first record with a non-empty field) and the records are read again, undoing their quotes, as the answer
// is written.
class CsvRecords {
public:
    static Result<CsvRecords> read(std::span<char> buffer, char separator, AnswerBudget& budget);
    std::size_t records() const { return starts_.size(); }
    // The columns: the header's fields as titles, as many as the widest record has fields.
    Result<RecordLayout> layout(AnswerBudget& budget);
    // Appends the value of `column` in `record`, or null where it is empty or the record is short. The
    // records are written in order, each record's columns in order, once.
    void write_value(std::size_t record, std::size_t column, std::string& out);

private:
    CsvRecords(std::span<char> buffer, char separator) : buffer_(buffer), separator_(separator), cursor_(buffer, separator) {}
    std::span<char> buffer_;
    char separator_;
    std::optional<std::size_t> header_;
    std::size_t header_width_ = 0, width_ = 0;
    std::vector<std::size_t> starts_;
    CsvCursor cursor_;
    std::size_t cursor_record_ = SIZE_MAX;
    bool record_done_ = false;
};

// Appends one field, enclosed in double quotes (inner ones doubled) only when it holds a comma, a
// double quote, CR or LF.
void append_csv_field(std::string& out, std::string_view field);

}  // namespace tamrik::spreadsheet_service
