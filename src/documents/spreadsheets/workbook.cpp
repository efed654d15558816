#include "documents/spreadsheets/workbook.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <utility>

#include <fmt/format.h>

#include "support/json/json.hpp"
#include "support/text/keyed_hash.hpp"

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

void SharedIndexText::append(std::string_view piece) {
    for (char c : piece) {
        any_ = true;
        if (c < '0' || c > '9') digits_only_ = false;
        else if ((c != '0' || !digits_.empty()) && digits_.size() <= kMaxDigits) digits_ += c;
    }
}

std::optional<std::uint64_t> SharedIndexText::index() const {
    if (!any_ || !digits_only_) return std::nullopt;
    if (digits_.empty()) return 0;  // zeros alone
    std::uint64_t index = 0;
    if (std::from_chars(digits_.data(), digits_.data() + digits_.size(), index).ec != std::errc()) return std::nullopt;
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

namespace {

// Seven bits to a byte, the lowest first; the top bit says that more follow.
void put_number(memory::GrowingBytes& out, std::uint64_t value) {
    for (; value >= 0x80; value >>= 7) out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    out.push_back(static_cast<char>(value));
}

std::uint64_t get_number(std::string_view bytes, std::uint64_t& at) {
    std::uint64_t value = 0;
    for (unsigned shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(bytes[at++]);
        value |= std::uint64_t{byte & 0x7Fu} << shift;
        if (byte < 0x80) return value;
    }
}

}  // namespace

// The kinds of stored cell, in the low bits of the number after the place.
enum StoredKind : std::uint64_t { kValue = 0, kText = 1, kShared = 2 };
constexpr unsigned kKindBits = 2;

struct SheetRange::Stored {
    std::uint32_t row, column;
    // A text cell's text as it is (a shared one's where the range holds it), else the value as the records
    // write it.
    std::string_view text;
    StoredKind kind;
    std::uint64_t number;  // a shared text's number
    std::uint64_t end;  // where the next cell stands in cells_
    bool is_text() const { return kind != kValue; }
    void write_to(std::string& out) const;
};

SheetRange::Stored SheetRange::stored(std::uint64_t at) const { return stored_at(order_.empty() ? at : order_[at]); }

SheetRange::Stored SheetRange::stored_at(std::uint64_t offset) const {
    const std::string_view bytes = cells_.view();
    Stored cell{};
    cell.row = static_cast<std::uint32_t>(get_number(bytes, offset));
    cell.column = static_cast<std::uint32_t>(get_number(bytes, offset));
    const std::uint64_t tag = get_number(bytes, offset);
    cell.kind = static_cast<StoredKind>(tag & ((1u << kKindBits) - 1));
    cell.number = tag >> kKindBits;
    if (cell.kind == kShared) {
        cell.text = *shared_[cell.number].text;
        cell.end = offset;
    } else {
        cell.text = bytes.substr(offset, cell.number);
        cell.end = offset + cell.number;
    }
    return cell;
}

std::uint64_t SheetRange::place_at(std::uint64_t offset) const {
    const std::string_view bytes = cells_.view();
    const std::uint64_t row = get_number(bytes, offset);
    return row << 32 | get_number(bytes, offset);
}

void SheetRange::Stored::write_to(std::string& out) const {
    if (is_text()) json::write_string_to(out, text);
    else out.append(text);
}

std::optional<SheetRange::Stored> SheetRange::in_row(std::uint64_t at, std::uint32_t row) const {
    if (at >= (order_.empty() ? cells_.size() : order_.size())) return std::nullopt;
    Stored cell = stored(at);
    if (cell.row != row) return std::nullopt;
    return cell;
}

std::uint64_t SheetRange::after(std::uint64_t at, const Stored& cell) const { return order_.empty() ? cell.end : at + 1; }

Result<RecordLayout> SheetRange::layout(AnswerBudget& budget) const {
    if (rows() == 0) return RecordLayout();
    ColumnNames names(rows() - 1, budget);
    std::uint64_t at = row_starts_[0];
    const std::uint32_t header = stored(at).row;
    for (std::uint32_t j = 0; j < columns_; ++j) {
        std::string value_title;
        std::string_view title;
        if (const auto cell = in_row(at, header); cell && cell->column - first_column_ == j) {
            if (cell->is_text()) title = cell->text;
            else title = value_title = title_text(json::parse(cell->text, nullptr).value_or(Json()));
            at = after(at, *cell);
        }
        if (auto refused = names.add(title)) return *refused;
    }
    return names.take();
}

void SheetRange::write_value(std::size_t row, std::size_t column, std::string& out) {
    if (row != cursor_row_) {
        cursor_row_ = row;
        cursor_ = row_starts_[row];
        cursor_row_number_ = stored(cursor_).row;
    }
    if (const auto cell = in_row(cursor_, cursor_row_number_); cell && cell->column - first_column_ == column) {
        cell->write_to(out);
        cursor_ = after(cursor_, *cell);
        return;
    }
    out += "null";
}

std::size_t KeyedSlots::home(std::uint64_t key) const {
    const std::string_view bytes(reinterpret_cast<const char*>(&key), sizeof key);
    return static_cast<std::size_t>(text::keyed_hash(bytes)) & (slots_.size() - 1);
}

template <class KeyOf>
std::size_t KeyedSlots::slot_of(std::uint64_t key, const KeyOf& key_of) const {
    std::size_t slot = home(key);
    while (slots_[slot] != 0 && key_of(slots_[slot] - 1) != key) slot = (slot + 1) & (slots_.size() - 1);
    return slot;
}

template <class KeyOf>
std::optional<std::uint32_t> KeyedSlots::find(std::uint64_t key, const KeyOf& key_of) const {
    if (count_ == 0) return std::nullopt;
    const std::uint32_t held = slots_[slot_of(key, key_of)];
    if (held == 0) return std::nullopt;
    return held - 1;
}

template <class KeyOf>
void KeyedSlots::set(std::uint64_t key, std::uint32_t value, const KeyOf& key_of) {
    if (2 * (count_ + 1) > slots_.size()) {
        std::vector<std::uint32_t> old = std::exchange(slots_, std::vector<std::uint32_t>(std::max<std::size_t>(64, 2 * slots_.size())));
        for (std::uint32_t held : old)
            if (held != 0) slots_[slot_of(key_of(held - 1), key_of)] = held;
    }
    std::uint32_t& slot = slots_[slot_of(key, key_of)];
    if (slot == 0) ++count_;
    slot = value + 1;
}

template <class KeyOf>
void KeyedSlots::erase(std::uint64_t key, const KeyOf& key_of) {
    if (count_ == 0) return;
    const std::size_t mask = slots_.size() - 1;
    std::size_t hole = slot_of(key, key_of);
    if (slots_[hole] == 0) return;
    --count_;
    // The values after the hole that would no longer be found past it move into it (linear probing's
    // deletion without markers).
    for (std::size_t next = (hole + 1) & mask; slots_[next] != 0; next = (next + 1) & mask) {
        const std::size_t wanted = home(key_of(slots_[next] - 1));
        if (((next - wanted) & mask) >= ((next - hole) & mask)) {
            slots_[hole] = slots_[next];
            hole = next;
        }
    }
    slots_[hole] = 0;
}

std::vector<std::uint32_t> KeyedSlots::values() const {
    std::vector<std::uint32_t> out;
    out.reserve(count_);
    for (std::uint32_t held : slots_)
        if (held != 0) out.push_back(held - 1);
    return out;
}

Status SheetCells::add(std::uint64_t row, std::uint64_t column, Cell cell) { return put(row, column, cell, false); }

Status SheetCells::place(std::uint64_t row, std::uint64_t column, const Cell& cell) { return put(row, column, cell, true); }

std::pair<std::uint32_t, std::uint64_t> SheetCells::share(const SharedText& text) {
    const std::uint64_t address = address_of(text);
    if (const auto number = shared_numbers_.find(address, addresses())) return {*number, shared_sizes_[*number]};
    const auto number = static_cast<std::uint32_t>(range_.shared_.size());
    range_.shared_.push_back(text);
    shared_sizes_.push_back(json::written_string_size(*text.text));
    shared_numbers_.set(address, number, addresses());
    return {number, shared_sizes_.back()};
}

std::uint64_t SheetCells::charge_of(std::uint32_t offset) const {
    const SheetRange::Stored cell = range_.stored_at(offset);
    switch (cell.kind) {
        case kShared: return shared_sizes_[cell.number];
        case kText: return json::written_string_size(cell.text);
        case kValue: break;
    }
    return cell.text.size();
}

void SheetCells::start_index() {
    index_.emplace();
    for (std::uint64_t at = 0; at < range_.cells_.size(); at = range_.stored_at(at).end)
        index_->set(range_.place_at(at), static_cast<std::uint32_t>(at), places());
}

std::optional<std::uint32_t> SheetCells::stored_at(std::uint32_t r, std::uint32_t c) {
    if (!index_) {
        if (last_held_ && r == row_ && c == column_) return static_cast<std::uint32_t>(last_at_);
        // Cells in order, each after the one before: none at an earlier place but the one stored there.
        if (count_ == 0 || r > row_ || (r == row_ && c > column_)) return std::nullopt;
        start_index();
    }
    return index_->find(std::uint64_t{r} << 32 | c, places());
}

void SheetCells::retire(std::uint32_t r, std::uint32_t c, std::uint32_t offset) {
    const std::uint64_t charge = charge_of(offset);
    --count_;
    if (!index_) {
        // The last cell, in order: its bytes go.
        range_.cells_.truncate(offset);
        last_held_ = false;
        budget_.refund(charge);
        return;
    }
    index_->erase(std::uint64_t{r} << 32 | c, places());
    // Its bytes stay in the cells until compact() moves the live ones over them, and stay charged until
    // then (as much of the cell's own charge as they take), so that the cells, live and dead, are held
    // within the budget.
    const std::uint64_t bytes = range_.stored_at(offset).end - offset;
    const std::uint64_t held = std::min(bytes, charge);
    budget_.refund(charge - held);
    dead_bytes_ += bytes;
    dead_charge_ += held;
}

bool SheetCells::worth_compacting(bool short_of_budget) const {
    // Each compaction moves the live bytes once: it waits for dead bytes as many as the live ones, or, when
    // the budget cannot take a cell, for a 32nd of them, so that the moving stays a small multiple of the
    // bytes that died. A sheet whose live cells take nearly all the budget may so be refused for the few
    // dead bytes beside them.
    constexpr std::uint64_t kLeastDeadBytes = 1 << 16;
    constexpr std::uint64_t kShortDeadShare = 32;
    if (!index_ || dead_bytes_ == 0) return false;
    const std::uint64_t live = range_.cells_.size() - dead_bytes_;
    return short_of_budget ? kShortDeadShare * dead_bytes_ >= live : dead_bytes_ >= std::max(kLeastDeadBytes, live);
}

void SheetCells::compact_for(std::uint64_t wanted) {
    if (worth_compacting(wanted > budget_.left())) compact();
}

std::uint64_t SheetCells::room() const { return budget_.left() + (worth_compacting(true) ? dead_charge_ : 0); }

void SheetCells::compact() {
    // The live cells move back over the dead ones in place, keeping their order, each place once: no second
    // buffer of them stands beside the first. The index is made again over them.
    std::vector<std::uint32_t> live = index_->values();
    std::sort(live.begin(), live.end());
    std::uint64_t to = 0;
    for (const std::uint32_t at : live) {
        const std::uint64_t end = range_.stored_at(at).end;
        range_.cells_.move_back(to, at, end - at);
        to += end - at;
    }
    range_.cells_.truncate(to);
    budget_.refund(dead_charge_);
    dead_bytes_ = dead_charge_ = 0;
    start_index();
}

Status SheetCells::hold_blank(std::uint64_t place) {
    if (blanks_.find(place, blank_places()).has_value()) return std::nullopt;
    if (auto refused = budget_.charge(kBlankPlaceBytes)) return refused;
    blank_places_.push_back(place);
    blanks_.set(place, static_cast<std::uint32_t>(blank_places_.size() - 1), blank_places());
    return std::nullopt;
}

void SheetCells::drop_blank(std::uint64_t place) {
    const std::optional<std::uint32_t> at = blanks_.find(place, blank_places());
    if (!at) return;
    blanks_.erase(place, blank_places());
    // The last place moves into the one dropped.
    if (*at + 1 != blank_places_.size()) {
        blank_places_[*at] = blank_places_.back();
        blanks_.set(blank_places_[*at], *at, blank_places());
    }
    blank_places_.pop_back();
    budget_.refund(kBlankPlaceBytes);
}

Status SheetCells::put(std::uint64_t row, std::uint64_t column, const Cell& cell, bool charged) {
    if (row >= kMaxSheetRows || column >= kMaxSheetColumns)
        return Failure{fmt::format("a cell at row {}, column {} lies beyond the sheet's limits of {} rows and {} columns",
                                   row + 1, column + 1, kMaxSheetRows, kMaxSheetColumns)};
    const auto r = static_cast<std::uint32_t>(row), c = static_cast<std::uint32_t>(column);
    const std::uint64_t place = std::uint64_t{r} << 32 | c;
    if (is_blank(cell) && !std::holds_alternative<std::monostate>(cell)) {
        take_back(row, column);
        return hold_blank(place);
    }
    if (std::holds_alternative<std::monostate>(cell)) {
        take_back(row, column);
        return std::nullopt;
    }
    drop_blank(place);
    const std::optional<std::uint32_t> earlier = stored_at(r, c);
    if (!earlier && count_ >= kMaxRangeCells)
        return Failure{fmt::format("the sheet holds more than {} cells", kMaxRangeCells)};
    // What the cells hold stays below the answer's limit with a few bytes of place for each, and a dead
    // cell's bytes go once they are as many as the live ones': an offset of 32 bits reaches every cell.
    if (range_.cells_.size() >= UINT32_MAX) return Failure{answer_too_large()};
    const SharedText* shared = std::get_if<SharedText>(&cell);
    const auto [number, bytes] = shared ? share(*shared) : std::pair<std::uint32_t, std::uint64_t>{0, written_size(cell)};
    // A place written again is charged for its last cell only: the earlier one's charge goes back first.
    if (earlier) retire(r, c, *earlier);
    if (!charged) {
        compact_for(bytes);
        if (auto refused = budget_.charge(bytes)) return refused;
    }
    row_ = r;
    column_ = c;
    last_at_ = range_.cells_.size();
    // A text is held as it is and escaped as it is written, a shared one once for all its cells; any other
    // value as the records write it.
    put_number(range_.cells_, r);
    put_number(range_.cells_, c);
    if (shared) {
        put_number(range_.cells_, std::uint64_t{number} << kKindBits | kShared);
    } else if (const std::string* text = cell_text(cell)) {
        put_number(range_.cells_, text->size() << kKindBits | kText);
        range_.cells_.append(*text);
    } else {
        text_.clear();
        write_cell_to(text_, cell);
        put_number(range_.cells_, text_.size() << kKindBits | kValue);
        range_.cells_.append(text_);
    }
    ++count_;
    last_held_ = true;
    if (index_) {
        index_->set(std::uint64_t{r} << 32 | c, static_cast<std::uint32_t>(last_at_), places());
        compact_for(0);
    }
    return std::nullopt;
}

void SheetCells::take_back(std::uint64_t row, std::uint64_t column) {
    if (row >= kMaxSheetRows || column >= kMaxSheetColumns) return;
    const auto r = static_cast<std::uint32_t>(row), c = static_cast<std::uint32_t>(column);
    drop_blank(std::uint64_t{r} << 32 | c);
    const std::optional<std::uint32_t> earlier = stored_at(r, c);
    if (!earlier) return;
    retire(r, c, *earlier);
    compact_for(0);
}

Result<SheetRange> SheetCells::take_range() {
    if (index_ && dead_bytes_ != 0) compact();
    SheetRange range = std::move(range_);
    std::optional<KeyedSlots> index = std::move(index_);
    const std::uint64_t count = count_;
    std::uint32_t first_column = UINT32_MAX, last_column = 0;
    for (const std::uint64_t place : blank_places_) {
        first_column = std::min(first_column, static_cast<std::uint32_t>(place));
        last_column = std::max(last_column, static_cast<std::uint32_t>(place));
    }
    budget_.refund(kBlankPlaceBytes * blank_places_.size());
    blank_places_ = {};
    blanks_ = KeyedSlots();
    range_ = SheetRange();
    index_.reset();
    count_ = dead_bytes_ = dead_charge_ = 0;
    shared_numbers_ = KeyedSlots();
    shared_sizes_.clear();
    last_held_ = false;
    if (count == 0) return SheetRange();
    // Cells met out of order are put in order through their offsets, each place's last cell once.
    if (index) {
        auto& order = range.order_;
        order = index->values();
        index.reset();
        std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return range.place_at(a) < range.place_at(b); });
    }
    const std::uint64_t end = range.order_.empty() ? range.cells_.size() : range.order_.size();
    // The range's columns: those of the cells it holds, and of the blank texts that widen it. A cell taken
    // back widens nothing.
    for (std::uint64_t at = 0; at < end;) {
        const SheetRange::Stored cell = range.stored(at);
        first_column = std::min(first_column, cell.column);
        last_column = std::max(last_column, cell.column);
        at = range.after(at, cell);
    }
    // Each row's first cell, and its width: as far as its last value, the first row as wide as the range.
    const std::uint64_t columns = std::uint64_t{last_column} - first_column + 1;
    std::uint64_t area = 0, kept = 0, header_cells = 0;
    std::uint32_t row = UINT32_MAX, last = 0;
    for (std::uint64_t at = 0; at < end;) {
        const SheetRange::Stored cell = range.stored(at);
        if (cell.row != row) {
            if (!range.row_starts_.empty()) area += range.row_starts_.size() == 1 ? columns : last - first_column + 1;
            range.row_starts_.push_back(at);
            row = cell.row;
        }
        last = cell.column;
        ++kept;
        if (range.row_starts_.size() == 1) ++header_cells;
        at = range.after(at, cell);
    }
    area += range.row_starts_.size() == 1 ? columns : last - first_column + 1;
    const std::uint64_t rows = range.row_starts_.size();
    if (area > kMaxRangeCells)
        return Failure{fmt::format("the sheet's {} rows that hold values, {} columns wide, span more than {} cells", rows,
                                   columns, kMaxRangeCells)};
    // The records write "null" for every blank cell of the rows after the header.
    const std::uint64_t cells_after_header = (rows - 1) * columns;
    if (auto refused = budget_.charge(kNullBytes, cells_after_header - (kept - header_cells))) return *refused;
    range.first_column_ = first_column;
    range.columns_ = static_cast<std::uint32_t>(columns);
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
