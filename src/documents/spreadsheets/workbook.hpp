// The workbook readers behind file_import: each opens one format (.xlsx/.xlsm, .xlsb, .xls, .ods), names its
// sheets in workbook order and reads one sheet's used range as cells, formula cells holding their cached
// values. A workbook is outside input: every reader bounds what a file can make it hold.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

#include "documents/spreadsheets/answer_budget.hpp"
#include "documents/spreadsheets/spreadsheet_service_records.hpp"
#include "support/expected.hpp"
#include "support/memory/growing_bytes.hpp"

namespace tamrik::spreadsheet_service {

// No sheet may make the reader hold more cells than this, counted both as cells stored and as the area of the
// rows holding them, as wide as the used range (which become the rows of the answer). Far beyond any sheet a
// page imports whole.
constexpr std::uint64_t kMaxRangeCells = std::uint64_t{1} << 24;
constexpr std::uint64_t kMaxSheetRows = 1048576;
constexpr std::uint64_t kMaxSheetColumns = 16384;
// Far beyond any workbook's count of sheets; their names are charged to the answer's budget besides.
constexpr std::size_t kMaxSheets = 65536;

// A sheet's used range as SheetCells lays it out: the rows that hold a value, in order, the first of them
// the header, and each value held as the records write it, so that what the range holds follows the answer.
class SheetRange {
public:
    // The rows that hold a value: the header, then one row for each record.
    std::size_t rows() const { return row_starts_.size(); }
    // The records' columns, as wide as the range: the header's titles, made unique and charged to `budget`.
    Result<RecordLayout> layout(AnswerBudget& budget) const;
    // Appends the value in `column` (counted from the range's first) of `row`, or null where it is blank.
    // The rows are written in order and each row's columns in order: a row's values are read as they come.
    void write_value(std::size_t row, std::size_t column, std::string& out);

private:
    friend class SheetCells;
    struct Stored;
    // The cell at `at` in the range's order, and the one at an offset in cells_.
    Stored stored(std::uint64_t at) const;
    Stored stored_at(std::uint64_t offset) const;
    // The place (row << 32 | column) of the cell at an offset in cells_.
    std::uint64_t place_at(std::uint64_t offset) const;
    // The cell at `at` when the range goes on there within `row`, and where the cell after it stands.
    std::optional<Stored> in_row(std::uint64_t at, std::uint32_t row) const;
    std::uint64_t after(std::uint64_t at, const Stored& cell) const;

    // Each stored cell: its row, its column, and the length of its text four times over, plus one for a
    // text cell, as variable-length numbers, then the text; or, for a shared text, its number in shared_
    // four times over, plus two.
    memory::GrowingBytes cells_;
    std::vector<SharedText> shared_;  // each shared text the cells show, once
    // Empty when the cells came in order, row by row; else their offsets in cells_ in that order.
    std::vector<std::uint32_t> order_;
    // Where each row's first cell stands: an offset in cells_, or a place in order_.
    std::vector<std::uint64_t> row_starts_;
    std::uint32_t first_column_ = 0, columns_ = 0;
    std::size_t cursor_row_ = SIZE_MAX;  // the row write_value is in, and where in it
    std::uint64_t cursor_ = 0;
    std::uint32_t cursor_row_number_ = 0;
};

// An open-addressed table of 32-bit values found by the 64-bit keys the values give back through `key_of` (a
// cell's place read from the range's cells, a shared text's address), probed from a hash of the key keyed per
// process, so that no file can choose keys that crowd one probe sequence. A slot holds a value + 1 (0: free),
// and at most half of them are taken.
class KeyedSlots {
public:
    std::size_t size() const { return count_; }
    template <class KeyOf>
    std::optional<std::uint32_t> find(std::uint64_t key, const KeyOf& key_of) const;
    // Makes `value` the one of `key`, in place of any other.
    template <class KeyOf>
    void set(std::uint64_t key, std::uint32_t value, const KeyOf& key_of);
    template <class KeyOf>
    void erase(std::uint64_t key, const KeyOf& key_of);
    // The values, in no order.
    std::vector<std::uint32_t> values() const;

private:
    // The slot holding `key`, or the free slot where it would go.
    template <class KeyOf>
    std::size_t slot_of(std::uint64_t key, const KeyOf& key_of) const;
    std::size_t home(std::uint64_t key) const;

    std::vector<std::uint32_t> slots_;  // a power of two of them
    std::size_t count_ = 0;
};

// The cells of one sheet as the reader meets them, in any order, laid out at the end as the used range: the
// rectangle from the first row and column holding a value to the last. Only the rows that hold a value are
// laid out: a row without one gives no record, and the blank cells of a row are the records' nulls. Every
// cell is charged to the answer's budget as the records will write it and is held as that text (a shared
// text once for all the cells that show it), and the nulls of the records are charged before the range is
// laid out. A place written again holds, and is charged for, its last cell only.
class SheetCells {
public:
    explicit SheetCells(AnswerBudget& budget) : budget_(budget) {}
    // `row` and `column` count from 0. A blank cell (empty, or an empty text) is not stored, though an
    // empty text widens the used range; a later cell at the same place wins, a blank one taking the earlier
    // one back. Refused past the sheet's limits, and when the budget cannot take the cell as the records
    // write it.
    Status add(std::uint64_t row, std::uint64_t column, Cell cell);
    // The same for a cell whose bytes the reader has charged itself (a repeated cell, charged once for
    // all its copies, with the bytes of written_size).
    Status place(std::uint64_t row, std::uint64_t column, const Cell& cell);
    // A cell without a value at (row, column): the cell stored there, if any, is taken back and its charge
    // refunded.
    void take_back(std::uint64_t row, std::uint64_t column);
    AnswerBudget& budget() { return budget_; }
    // The most bytes a cell added now could be charged: what the budget has left, and what it holds for
    // dead cells when these would be dropped to make room.
    std::uint64_t room() const;
    Result<SheetRange> take_range();

private:
    Status put(std::uint64_t row, std::uint64_t column, const Cell& cell, bool charged);
    // The stored cell at (r, c), when there is one; the index is started when the place comes before the
    // last cell stored.
    std::optional<std::uint32_t> stored_at(std::uint32_t r, std::uint32_t c);
    // The cell at (r, c), at `offset`, no longer counts: its charge is refunded but for its bytes, which
    // are dead until compact() drops them.
    void retire(std::uint32_t r, std::uint32_t c, std::uint32_t offset);
    // What the cell at `offset` was charged: its bytes as the records write them.
    std::uint64_t charge_of(std::uint32_t offset) const;
    // A shared text's number in the range's shared texts, and the bytes the records write for it.
    std::pair<std::uint32_t, std::uint64_t> share(const SharedText& text);
    // The keys of the two tables: a cell's place, read from the cells, and a shared text's address.
    auto places() const {
        return [this](std::uint32_t offset) { return range_.place_at(offset); };
    }
    auto addresses() const {
        return [this](std::uint32_t number) { return address_of(range_.shared_[number]); };
    }
    static std::uint64_t address_of(const SharedText& text) { return reinterpret_cast<std::uintptr_t>(text.text.get()); }
    void start_index();
    // A blank text at `place`, held until a later cell there, with or without a value, takes its place.
    Status hold_blank(std::uint64_t place);
    void drop_blank(std::uint64_t place);
    auto blank_places() const {
        return [this](std::uint32_t number) { return blank_places_[number]; };
    }
    // The cells rewritten without their dead ones, when these are worth it before a charge of `wanted`
    // bytes.
    void compact_for(std::uint64_t wanted);
    bool worth_compacting(bool short_of_budget) const;
    void compact();

    AnswerBudget& budget_;
    SheetRange range_;
    std::string text_;  // a value other than a text being placed, as the records write it
    std::uint64_t count_ = 0;
    // Where each place's cell stands in the range's cells, started when a cell comes before the last one
    // stored.
    std::optional<KeyedSlots> index_;
    std::uint64_t dead_bytes_ = 0;     // of cells written over or taken back, still in the range's cells
    std::uint64_t dead_charge_ = 0;    // what the budget holds for them
    KeyedSlots shared_numbers_;  // each shared text's number in the range's, by the text's address
    std::vector<std::uint64_t> shared_sizes_;  // the bytes the records write for each shared text
    std::uint32_t row_ = 0, column_ = 0;  // the last cell stored
    bool last_held_ = false;              // ... and it has not been taken back
    std::size_t last_at_ = 0;             // where it starts in the range's cells
    // The places (row << 32 | column) that finally hold a blank text, which widens the range's columns,
    // found through blanks_; each is charged kBlankPlaceBytes, what it and its slots take.
    static constexpr std::uint64_t kBlankPlaceBytes = 16;
    std::vector<std::uint64_t> blank_places_;
    KeyedSlots blanks_;
};

// The strings of a workbook's shared-string table that one sheet shows. The reader first gathers the
// indices the sheet's cells refer to (Wanted), then reads the table keeping only those strings: what they
// hold is bounded by the answer's budget, each of them being charged whole for every cell that shows it,
// and not by the table, which may hold far more for other sheets.
class SharedStrings {
public:
    class Wanted {
    public:
        // An index a cell refers to; refused when the sheet refers to more distinct ones than it may hold cells.
        Status add(std::uint64_t index);
        // The indices, sorted and each once.
        std::vector<std::uint64_t> take();

    private:
        std::vector<std::uint64_t> indices_;
        std::size_t distinct_ = 0;  // how many of the first indices are sorted and distinct
    };

    SharedStrings(std::vector<std::uint64_t> wanted, const AnswerBudget& budget)
        : wanted_(std::move(wanted)), budget_(&budget) {}
    // Whether the table's next string is one the sheet shows: only then is its text gathered.
    bool next_wanted() const { return kept_.size() < wanted_.size() && wanted_[kept_.size()] == count_; }
    // Refused when the next string, `size` bytes so far, would hold more than the budget has left.
    Status can_hold(std::uint64_t size) const;
    // The table's next string: `text` is kept when the sheet shows it, and dropped otherwise.
    Status add(std::string text);
    // The string at `index`, or none when the table has no string there.
    const SharedText* find(std::uint64_t index) const;

private:
    std::vector<std::uint64_t> wanted_;
    std::vector<SharedText> kept_;  // the strings of wanted_, in its order
    std::uint64_t count_ = 0, kept_bytes_ = 0;
    const AnswerBudget* budget_;
};
// A shared string's index as a cell's value holds it, the text coming in pieces: decimal digits only, leading
// zeros passed over, so that an index written with any number of them is the number it is. Every reading
// of an .xlsx sheet tells a cell's index so, and they agree on which strings a sheet shows.
class SharedIndexText {
public:
    void clear() { *this = SharedIndexText(); }
    void append(std::string_view piece);
    // None for an empty text, one that is not digits, or a number past 64 bits.
    std::optional<std::uint64_t> index() const;

private:
    static constexpr std::size_t kMaxDigits = 20;  // of the largest 64-bit number
    std::string digits_;  // from the first digit that is not a leading zero, at most kMaxDigits + 1 of them
    bool any_ = false, digits_only_ = true;
};

// A workbook's text as an error quotes it: its first 64 bytes (whole characters), and "..." when there is
// more. An error is no way round the answer's limit.
std::string excerpt(std::string_view text);

// Refused once a reader has met kMaxSheets sheets (`count`), before it keeps one more.
Status room_for_sheet(std::size_t count);
// A sheet's name as the reader meets it: charged to the budget as the `sheets` list writes it.
Status add_sheet_name(std::vector<std::string>& names, std::string name, AnswerBudget& budget);

struct Workbook {
    std::vector<std::string> sheets;
    std::function<Result<SheetRange>(std::size_t index, AnswerBudget& budget)> read_sheet;
};

enum class WorkbookFormat { Xlsx, Xlsb, Xls, Ods };

// Each reader charges `budget` with the sheet names it reads (the answer's `sheets` list).
Result<Workbook> open_workbook(const std::string& path, WorkbookFormat format, AnswerBudget& budget);
// Tries xls, xlsx, xlsb and ods in turn: "Cannot detect file format" when none opens the file.
Result<Workbook> open_any_workbook(const std::string& path, AnswerBudget& budget);

Result<Workbook> open_xlsx(const std::string& path, AnswerBudget& budget);
Result<Workbook> open_xlsb(const std::string& path, AnswerBudget& budget);
Result<Workbook> open_xls(const std::string& path, AnswerBudget& budget);
Result<Workbook> open_ods(const std::string& path, AnswerBudget& budget);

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
