// How a sheet becomes records for the page: one workbook cell to one JSON value, and rows of cells (or of
// CSV fields) to column names (the first non-blank row, made unique) and one object per non-blank row after it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "documents/spreadsheets/answer_budget.hpp"
#include "support/expected.hpp"
#include "support/json/json.hpp"
#include "support/memory/growing_bytes.hpp"

namespace tamrik::spreadsheet_service {

// A cell counted in days since the workbook's epoch, as the reader found it under a date or time format.
struct DateTimeSerial {
    double days = 0;
    bool duration = false;  // a length of time, not a point in time
    bool date1904 = false;  // the workbook counts from 1904-01-01
};
// Date-time and duration cells that a workbook stores as ISO 8601 text.
struct IsoDateTime {
    std::string text;
};
struct IsoDuration {
    std::string text;
};
enum class CellError : std::uint8_t { Div0, NA, Name, Null, Num, Ref, Value, GettingData };
// A text that many cells show (a shared string, a repeated cell), held once for all of them.
struct SharedText {
    std::shared_ptr<const std::string> text;
};
inline SharedText share_text(std::string text) { return {std::make_shared<const std::string>(std::move(text))}; }

using Cell = std::variant<std::monostate, std::int64_t, double, std::string, bool, DateTimeSerial, IsoDateTime,
                          IsoDuration, CellError, SharedText>;

// The text of a text cell (plain or shared); none for any other kind.
const std::string* cell_text(const Cell& cell);
// An empty cell or an empty text: it shows nothing, and a row of such cells gives no record.
bool is_blank(const Cell& cell);

// "#DIV/0!", "#N/A", ... as the page sees each error.
std::string_view error_text(CellError error);

Json cell_to_json(const Cell& cell);
// The cell's JSON value written as text: a text cell's text written where it is held, never copied.
void write_cell_to(std::string& out, const Cell& cell);

// The columns of the records: the first non-blank row names them (its titles made unique, "__EMPTY" for a
// blank one), and there are as many as the widest non-blank row has cells. Each column's name is held as the
// records write it, a JSON string and its colon, one after another in one text.
class RecordLayout {
public:
    std::size_t columns() const { return key_ends_.size(); }
    // Column j's name as a key of a record: a JSON string and its colon.
    std::string_view key(std::size_t j) const {
        const std::size_t begin = j == 0 ? 0 : key_ends_[j - 1];
        return keys_.view().substr(begin, key_ends_[j] - begin);
    }
    // The `columns` array.
    void write_columns(std::string& out) const;

private:
    friend class ColumnNames;
    memory::GrowingBytes keys_;
    std::vector<std::uint32_t> key_ends_;
};

// Makes the column names of a layout as the header's titles come: a title already taken gets the first of
// _1, _2, ... that is free, and each name is charged to the budget as it is made, in the `columns` array and
// as a key of each of the `records`. The names are held as the layout's keys from the start, and what a
// name holds beside them is a few words, gone with the table that tells them apart once the layout is taken.
class ColumnNames {
public:
    ColumnNames(std::size_t records, AnswerBudget& budget) : records_(records), budget_(budget) {}
    // Adds the column named `title` ("__EMPTY" when it is empty).
    Status add(std::string_view title);
    RecordLayout take();

private:
    // A name as a JSON string, without the colon that follows it as a key.
    std::string_view name(std::uint32_t column) const;
    // The column holding `name` (a JSON string), when one does; its slot in the table either way.
    std::pair<std::optional<std::uint32_t>, std::size_t> find(std::string_view name) const;
    // Takes the name written at the end of the keys as the next column's.
    Status insert();

    std::size_t records_;
    AnswerBudget& budget_;
    RecordLayout layout_;
    std::vector<std::uint32_t> next_;   // for each name, the first number to try after it
    std::vector<std::uint32_t> slots_;  // an open-addressed table of the names: a column + 1, 0 when free
};

// Writes one record's value as JSON text: `record` counts the records from 0, `column` the layout's columns.
using WriteValue = std::function<void(std::size_t record, std::size_t column, std::string& out)>;
// Appends `records` records as a JSON array of objects whose keys are the layout's columns, in order. Stops,
// refused, once `out` passes `end` bytes: whatever a budget missed, the text never grows past it by more
// than one value.
Status write_records(std::string& out, const RecordLayout& layout, std::size_t records, const WriteValue& write_value,
                     std::size_t end);

// The bytes write_cell_to writes for the cell ("null" for a blank one).
std::uint64_t written_size(const Cell& cell);
// The bytes a value of the records takes where it is "null" (a blank cell, a row too short).
constexpr std::uint64_t kNullBytes = 4;

// The text a header cell gives as a column title (before "__EMPTY" and uniqueness).
std::string title_text(const Json& cell);

}  // namespace tamrik::spreadsheet_service
