// How a sheet becomes records for the page: one workbook cell to one JSON value, and rows of cells (or of
// CSV fields) to column names (the first non-blank row, made unique) and one object per non-blank row after it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "documents/spreadsheets/answer_budget.hpp"
#include "support/expected.hpp"
#include "support/json/json.hpp"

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

// Which rows become records: the first non-blank row names the columns (its titles made unique, "__EMPTY"
// for a blank one), every non-blank row after it is one record, and there are as many columns as the widest
// of these rows has cells. Given the rows' count, whether a row is blank, its width, and the title text of
// a header cell (its row and column).
struct RecordLayout {
    std::vector<std::string> columns;
    std::vector<std::size_t> data;  // the rows that are records, in order
};
// Charges `budget` with each column's name as it is made (in the `columns` array, and held), and with every
// name once in each record, as its key: refused as soon as they would pass it. The values are the caller's
// to charge.
Result<RecordLayout> record_layout(std::size_t row_count, const std::function<bool(std::size_t row)>& blank,
                                   const std::function<std::size_t(std::size_t row)>& width_of,
                                   const std::function<std::string(std::size_t row, std::size_t column)>& header_title,
                                   AnswerBudget& budget);

// The layout of a sheet's rows of cells: a blank cell is empty or an empty text; a header cell's title is
// the title text of its JSON value.
using CellRows = std::vector<std::vector<Cell>>;
Result<RecordLayout> cell_layout(const CellRows& rows, AnswerBudget& budget);

// Writes one record's value as JSON text: `row` counts among all the rows, `column` among the layout's columns.
using WriteValue = std::function<void(std::size_t row, std::size_t column, std::string& out)>;
// Appends the records that `layout` picks as a JSON array of objects whose keys are its columns, in order.
// Stops, refused, once `out` passes `end` bytes: whatever a budget missed, the text never grows past it by
// more than one value.
Status write_records(std::string& out, const RecordLayout& layout, const WriteValue& write_value, std::size_t end);
// A WriteValue for rows of cells: the value in that column, or null where it is blank or the row is short.
void write_cell_value(std::string& out, const CellRows& rows, std::size_t row, std::size_t column);

// The bytes write_cell_to writes for the cell ("null" for a blank one).
std::uint64_t written_size(const Cell& cell);
// The bytes a value of the records takes where it is "null" (a blank cell, a row too short).
constexpr std::uint64_t kNullBytes = 4;

// From a title to the next number to try after it; one map per conversion.
using SeenTitles = std::unordered_map<std::string, std::uint64_t>;
std::string unique_title(const std::string& title, SeenTitles& seen);

// The text a header cell gives as a column title (before "__EMPTY" and uniqueness).
std::string title_text(const Json& cell);

}  // namespace tamrik::spreadsheet_service
