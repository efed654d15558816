#include "documents/spreadsheets/workbook.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

#include <fmt/format.h>

#include "support/json/json.hpp"

namespace tamrik::spreadsheet_service {

Status SharedStrings::Wanted::add(std::uint64_t index) {
    indices_.push_back(index);
    // Sorted and made distinct whenever they have doubled: a sheet that shows one string a million times
    // holds it once here.
    if (indices_.size() < std::max<std::size_t>(2 * distinct_, 4096)) return std::nullopt;
    std::sort(indices_.begin(), indices_.end());
    indices_.erase(std::unique(indices_.begin(), indices_.end()), indices_.end());
    distinct_ = indices_.size();
    if (distinct_ > kMaxRangeCells) return Failure{fmt::format("the sheet holds more than {} cells", kMaxRangeCells)};
    return std::nullopt;
}

std::vector<std::uint64_t> SharedStrings::Wanted::take() {
    std::sort(indices_.begin(), indices_.end());
    indices_.erase(std::unique(indices_.begin(), indices_.end()), indices_.end());
    distinct_ = 0;
    return std::move(indices_);
}

Status SharedStrings::can_hold(std::uint64_t size) const {
    if (size <= budget_->left() && kept_bytes_ <= budget_->left() - size) return std::nullopt;
    return Failure{answer_too_large()};
}

Status SharedStrings::add(std::string text) {
    if (next_wanted()) {
        if (auto refused = can_hold(text.size())) return refused;
        kept_bytes_ += text.size();
        kept_.push_back(share_text(std::move(text)));
    }
    ++count_;
    return std::nullopt;
}

const SharedText* SharedStrings::find(std::uint64_t index) const {
    if (index >= count_) return nullptr;
    const auto at = std::lower_bound(wanted_.begin(), wanted_.begin() + static_cast<std::ptrdiff_t>(kept_.size()), index);
    if (at == wanted_.begin() + static_cast<std::ptrdiff_t>(kept_.size()) || *at != index) return nullptr;
    return &kept_[static_cast<std::size_t>(at - wanted_.begin())];
}

std::optional<std::uint64_t> shared_index(std::string_view value) {
    std::uint64_t index = 0;
    if (value.empty() || std::from_chars(value.data(), value.data() + value.size(), index).ec != std::errc()) return std::nullopt;
    return index;
}

std::string excerpt(std::string_view text) {
    constexpr std::size_t kShown = 64;
    if (text.size() <= kShown) return std::string(text);
    std::size_t end = kShown;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;  // not inside a character
    return std::string(text.substr(0, end)) + "...";
}

Status room_for_sheet(std::size_t count) {
    if (count < kMaxSheets) return std::nullopt;
    return Failure{fmt::format("the workbook names more than {} sheets", kMaxSheets)};
}

Status add_sheet_name(std::vector<std::string>& names, std::string name, AnswerBudget& budget) {
    if (auto refused = room_for_sheet(names.size())) return refused;
    if (auto refused = budget.charge(json::written_string_size(name) + 1)) return refused;  // and its comma
    names.push_back(std::move(name));
    return std::nullopt;
}

Status SheetCells::add(std::uint64_t row, std::uint64_t column, Cell cell) {
    if (!is_blank(cell))
        if (auto refused = budget_.charge(written_size(cell))) return refused;
    return place(row, column, std::move(cell));
}

Status SheetCells::place(std::uint64_t row, std::uint64_t column, Cell cell) {
    if (row >= kMaxSheetRows || column >= kMaxSheetColumns)
        return Failure{fmt::format("a cell at row {}, column {} lies beyond the sheet's limits of {} rows and {} columns",
                                   row + 1, column + 1, kMaxSheetRows, kMaxSheetColumns)};
    if (std::holds_alternative<std::monostate>(cell)) return std::nullopt;
    const bool blank = is_blank(cell);
    if (!blank && count_ >= kMaxRangeCells)
        return Failure{fmt::format("the sheet holds more than {} cells", kMaxRangeCells)};
    const auto r = static_cast<std::uint32_t>(row), c = static_cast<std::uint32_t>(column);
    first_row_ = std::min(first_row_, r);
    last_row_ = std::max(last_row_, r);
    first_column_ = std::min(first_column_, c);
    last_column_ = std::max(last_column_, c);
    if (blank) return std::nullopt;
    if (blocks_.empty() || blocks_.back().size() == kBlock) blocks_.emplace_back().reserve(kBlock);
    blocks_.back().push_back({r, c, std::move(cell)});
    ++count_;
    return std::nullopt;
}

Result<SheetRange> SheetCells::take_range() {
    SheetRange range;
    if (count_ == 0) return range;
    // Each row that holds a value gets its place among them, counted from 1, and its width: as far as its
    // last value (the first row as wide as the range); 0 marks a row without.
    std::vector<std::uint32_t> place(std::size_t{last_row_} - first_row_ + 1, 0);
    std::vector<std::uint32_t> width(place.size(), 0);
    std::uint32_t header = UINT32_MAX;
    for (const auto& block : blocks_)
        for (const Entry& entry : block) {
            place[entry.row - first_row_] += 1;  // for now, the cells stored in the row
            auto& w = width[entry.row - first_row_];
            w = std::max(w, entry.column - first_column_ + 1);
            header = std::min(header, entry.row - first_row_);
        }
    const std::uint64_t stored_after_header = count_ - place[header];
    const std::uint64_t columns = std::uint64_t{last_column_} - first_column_ + 1;
    width[header] = static_cast<std::uint32_t>(columns);
    std::uint32_t rows = 0;
    std::uint64_t area = 0;
    for (std::size_t i = 0; i < place.size(); ++i)
        if (place[i]) {
            place[i] = ++rows;
            area += width[i];
        }
    if (area > kMaxRangeCells)
        return Failure{fmt::format("the sheet's {} rows that hold values, {} columns wide, span more than {} cells", rows,
                                   columns, kMaxRangeCells)};
    // The records write "null" for every blank cell of the rows after the header, laid out or not.
    const std::uint64_t cells_after_header = std::uint64_t{rows - 1} * columns;
    if (cells_after_header > stored_after_header)
        if (auto refused = budget_.charge(kNullBytes, cells_after_header - stored_after_header)) return *refused;
    // A row is laid out when its first cell moves and each block is freed once its cells have moved: as the
    // readers meet the cells row by row, the rows grow while the blocks go, and the two are not held whole
    // at once.
    range.resize(rows);
    for (auto& block : blocks_) {
        for (Entry& entry : block) {
            const std::size_t at = entry.row - first_row_;
            std::vector<Cell>& row = range[place[at] - 1];
            if (row.empty()) row.resize(width[at]);
            row[entry.column - first_column_] = std::move(entry.cell);
        }
        block = std::vector<Entry>();
    }
    blocks_.clear();
    count_ = 0;
    return range;
}

NumberKind number_format_kind(std::string_view code) {
    bool date = false;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '"') {
            const std::size_t close = code.find('"', i + 1);
            if (close == std::string_view::npos) break;
            i = close;
        } else if (c == '\\' || c == '_' || c == '*') {
            ++i;  // an escaped or spacing character is shown, not read as a code
        } else if (c == '[') {
            const std::size_t close = code.find(']', i + 1);
            if (close == std::string_view::npos) break;
            const std::string_view inside = code.substr(i + 1, close - i - 1);
            // [h], [mm], [ss]: elapsed time. Colours, conditions and locales ([Red], [<100], [$-409]) say nothing.
            const char unit = inside.empty() ? '\0' : static_cast<char>(std::tolower(static_cast<unsigned char>(inside[0])));
            bool elapsed = unit == 'h' || unit == 'm' || unit == 's';
            for (char u : inside) elapsed = elapsed && std::tolower(static_cast<unsigned char>(u)) == unit;
            if (elapsed) return NumberKind::Duration;
            i = close;
        } else if (c == ';') {
            break;  // the first section decides
        } else {
            switch (std::tolower(static_cast<unsigned char>(c))) {
                case 'd': case 'm': case 'y': case 'h': case 's': date = true; break;
                default: break;
            }
        }
    }
    return date ? NumberKind::DateTime : NumberKind::Number;
}

NumberKind builtin_format_kind(std::uint32_t id) {
    if (id == 46) return NumberKind::Duration;  // [h]:mm:ss
    if ((id >= 14 && id <= 22) || (id >= 27 && id <= 36) || id == 45 || id == 47 || (id >= 50 && id <= 58))
        return NumberKind::DateTime;
    return NumberKind::Number;
}

Cell number_cell(double value, NumberKind kind, bool date1904) {
    switch (kind) {
        case NumberKind::Number: return value;
        case NumberKind::DateTime: return DateTimeSerial{value, false, date1904};
        case NumberKind::Duration: return DateTimeSerial{value, true, date1904};
    }
    return value;
}

Cell error_cell(std::string_view text) {
    constexpr std::array kErrors = {CellError::Div0, CellError::NA,  CellError::Name,  CellError::Null,
                                    CellError::Num,  CellError::Ref, CellError::Value, CellError::GettingData};
    for (CellError error : kErrors)
        if (text == error_text(error)) return error;
    if (text == "#GETTING_DATA") return CellError::GettingData;
    return std::string(text);
}

Result<Workbook> open_workbook(const std::string& path, WorkbookFormat format, AnswerBudget& budget) {
    switch (format) {
        case WorkbookFormat::Xlsx: return open_xlsx(path, budget);
        case WorkbookFormat::Xlsb: return open_xlsb(path, budget);
        case WorkbookFormat::Xls: return open_xls(path, budget);
        case WorkbookFormat::Ods: return open_ods(path, budget);
    }
    return Failure{"Cannot detect file format"};
}

Result<Workbook> open_any_workbook(const std::string& path, AnswerBudget& budget) {
    // A reader that does not open the file leaves nothing charged.
    constexpr WorkbookFormat kOrder[] = {WorkbookFormat::Xls, WorkbookFormat::Xlsx, WorkbookFormat::Xlsb, WorkbookFormat::Ods};
    for (WorkbookFormat format : kOrder) {
        AnswerBudget attempt = budget;
        if (auto workbook = open_workbook(path, format, attempt)) {
            budget = attempt;
            return workbook;
        }
    }
    return Failure{"Cannot detect file format"};
}

}  // namespace tamrik::spreadsheet_service
