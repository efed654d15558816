// The workbook readers behind file_import: each opens one format (.xlsx/.xlsm, .xlsb, .xls, .ods), names its
// sheets in workbook order and reads one sheet's used range as cells, formula cells holding their cached
// values. A workbook is outside input: every reader bounds what a file can make it hold.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "documents/spreadsheets/spreadsheet_service_records.hpp"
#include "support/expected.hpp"

namespace tamrik::spreadsheet_service {

using SheetRange = CellRows;

// No sheet may make the reader hold more cells than this, counted both as cells stored and as the area of the
// rows holding them, as wide as the used range (which become the rows of the answer). Far beyond any sheet a
// page imports whole.
constexpr std::uint64_t kMaxRangeCells = std::uint64_t{1} << 24;
constexpr std::uint64_t kMaxSheetRows = 1048576;
constexpr std::uint64_t kMaxSheetColumns = 16384;
// The bytes of text (shared strings, cell texts as they are read) one workbook may make the reader hold: no
// more than the largest answer, which would hold each of them. The texts a sheet's cells show, a shared
// text counted once for every cell that shows it, count against that answer (SheetCells).
constexpr std::uint64_t kMaxTextBytes = kMaxAnswerBytes;

// The cells of one sheet as the reader meets them, in any order, laid out at the end as the used range: the
// rectangle from the first row and column holding a value to the last. Only the rows that hold a value are
// laid out: a row without one gives no record, so the reader's memory follows the records, not the rectangle.
class SheetCells {
public:
    // `row` and `column` count from 0. A blank cell (empty, or an empty text) is not stored, though an
    // empty text widens the used range; a later cell at the same place wins. Refused past the sheet's
    // limits, and once the records the cells give would pass kMaxAnswerBytes.
    Status add(std::uint64_t row, std::uint64_t column, Cell cell);
    // Refused when `cells` more cells whose values take `value_bytes` (value_floor) would pass the limits.
    Status can_add(std::uint64_t cells, std::uint64_t value_bytes) const;
    Result<SheetRange> take_range();

private:
    struct Entry {
        std::uint32_t row;
        std::uint32_t column;
        Cell cell;
    };
    // In blocks of a fixed size: a sheet of millions of cells grows without moving the cells already read.
    static constexpr std::size_t kBlock = std::size_t{1} << 16;
    std::vector<std::vector<Entry>> blocks_;
    // The fewest bytes the stored cells take in the records: each value and the comma after it.
    std::uint64_t count_ = 0, answer_bytes_ = 0;
    std::uint32_t first_row_ = UINT32_MAX, last_row_ = 0, first_column_ = UINT32_MAX, last_column_ = 0;
};

struct Workbook {
    std::vector<std::string> sheets;
    std::function<Result<SheetRange>(std::size_t index)> read_sheet;
};

enum class WorkbookFormat { Xlsx, Xlsb, Xls, Ods };

Result<Workbook> open_workbook(const std::string& path, WorkbookFormat format);
// Tries xls, xlsx, xlsb and ods in turn: "Cannot detect file format" when none opens the file.
Result<Workbook> open_any_workbook(const std::string& path);

Result<Workbook> open_xlsx(const std::string& path);
Result<Workbook> open_xlsb(const std::string& path);
Result<Workbook> open_xls(const std::string& path);
Result<Workbook> open_ods(const std::string& path);

// What a number under a number format stands for.
enum class NumberKind : std::uint8_t { Number, DateTime, Duration };
NumberKind number_format_kind(std::string_view code);
// The formats every Excel workbook knows by number without writing their codes.
NumberKind builtin_format_kind(std::uint32_t id);
// A number cell as the reader hands it on under its format's kind.
Cell number_cell(double value, NumberKind kind, bool date1904);
// "#DIV/0!" and the other error texts; an unknown text stays a text cell.
Cell error_cell(std::string_view text);

}  // namespace tamrik::spreadsheet_service
