// CSV text in both directions: the reading steps of an import (the text encoding, an Excel "sep=" first
// line, the separator given or detected, a reader that takes records of any length), and the quoting of
// fields for an export.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "documents/spreadsheets/spreadsheet_service_records.hpp"
#include "support/expected.hpp"

namespace tamrik::spreadsheet_service {

// The file's bytes (a UTF-8 byte order mark already dropped) as UTF-8 text: strict UTF-8 without an
// encoding, else the encoding named by its lower-case canonical name, decoded strictly.
Result<std::string> decode_csv_text(std::string_view bytes, const std::optional<std::string>& encoding);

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

// The records of a CSV text; records may differ in length.
struct CsvFields {
    std::vector<std::string_view> fields;     // every record's fields, one record after the other
    std::vector<std::size_t> record_starts;   // where in `fields` each record begins
    std::size_t records() const { return record_starts.size(); }
    std::span<const std::string_view> record(std::size_t i) const {
        const std::size_t end = i + 1 < record_starts.size() ? record_starts[i + 1] : fields.size();
        return {fields.data() + record_starts[i], end - record_starts[i]};
    }
};
// Reads every record of the text. Quotes are undone in the buffer itself (a field never grows when its
// quotes go), so each field is a view into `buffer`, which must outlive the result.
CsvFields read_csv_fields(std::span<char> buffer, char separator);

// Appends one field, enclosed in double quotes (inner ones doubled) only when it holds a comma, a
// double quote, CR or LF.
void append_csv_field(std::string& out, std::string_view field);

}  // namespace tamrik::spreadsheet_service
