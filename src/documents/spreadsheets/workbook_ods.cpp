// .ods: the tables of content.xml with their typed cells. Repeated rows and cells that hold nothing only move
// the position on; repeated cells that hold a value are charged for every copy, then stored once per place,
// within the sheet's limits, a repeated text held once for all its places.
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "documents/spreadsheets/workbook.hpp"
#include "documents/spreadsheets/workbook_package.hpp"

namespace tamrik::spreadsheet_service {
namespace {

constexpr std::string_view kContent = "content.xml";
constexpr std::string_view kMimeType = "application/vnd.oasis.opendocument.spreadsheet";
constexpr std::uint64_t kMaxSpaces = 65536;  // one <text:s c="..."/>

// A repeat count, held to one more than `limit` (the sheet's rows or columns, or the spaces one element may
// stand for): that many copies already pass the sheet's end, and positions moved on by such counts stay far
// from wrapping. A count too large for 64 bits passes the end too.
std::uint64_t repeat_count(const char** attributes, std::string_view name, std::uint64_t limit) {
    const char* text = attribute(attributes, name);
    std::uint64_t count = 1;
    if (text && std::from_chars(text, text + std::strlen(text), count).ec == std::errc::result_out_of_range) count = limit + 1;
    return std::clamp<std::uint64_t>(count, 1, limit + 1);
}

// A position moved on by `count` places, held to one past the sheet's end (`limit`), so that it never wraps.
std::uint64_t moved_on(std::uint64_t position, std::uint64_t count, std::uint64_t limit) {
    return std::min(position + count, limit + 1);
}

// Walks the tables: with `wanted` unset it only names them; otherwise it reads the cells of that one.
class ContentReader : public XmlHandler {
public:
    // The names pass charges `budget` with the tables' names; the reading pass with the cells of one.
    ContentReader(std::optional<std::size_t> wanted, AnswerBudget& budget) : cells(budget), wanted_(wanted) {}

    std::vector<std::string> names;
    SheetCells cells;

    const XmlVocabulary& vocabulary() const override {
        static const XmlVocabulary content{{{"urn:oasis:names:tc:opendocument:xmlns:office:1.0", "office"},
                                            {"urn:oasis:names:tc:opendocument:xmlns:table:1.0", "table"},
                                            {"urn:oasis:names:tc:opendocument:xmlns:text:1.0", "text"},
                                            {"urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0", "calcext"}},
                                           "office:document-content"};
        return content;
    }

    void start(std::string_view name, const char** attributes) override {
        if (name == "table:table" && depth_ == 0) {
            if (!wanted_) {
                const char* table_name = attribute(attributes, "table:name");
                failure = add_sheet_name(names, table_name ? table_name : "", cells.budget());
                if (failure) return;
            }
            reading_ = wanted_ && *wanted_ == tables_;
            ++tables_;
            row_ = 0;
        }
        if (name == "table:table") ++depth_;
        if (!reading_ || depth_ != 1) return;
        if (name == "office:annotation") ++annotation_;
        if (annotation_) return;
        if (name == "table:table-row") {
            row_repeat_ = repeat_count(attributes, "table:number-rows-repeated", kMaxSheetRows);
            column_ = 0;
            row_cells_.clear();
            blank_columns_ = kNoBlanks;
            row_bytes_ = 0;
        } else if (name == "table:table-cell" || name == "table:covered-table-cell") {
            start_cell(attributes);
        } else if (reads_text_ && name == "text:p") {
            if (paragraphs_++ > 0) text_ += '\n';
            in_paragraph_ = true;
        } else if (in_paragraph_ && name == "text:s") {
            const std::uint64_t spaces = std::min(repeat_count(attributes, "text:c", kMaxSpaces), kMaxSpaces);
            if (!count_text(spaces)) return;
            text_.append(spaces, ' ');
        } else if (in_paragraph_ && name == "text:tab") {
            text_ += '\t';
        } else if (in_paragraph_ && name == "text:line-break") {
            text_ += '\n';
        }
    }

    void end(std::string_view name) override {
        if (name == "table:table") {
            --depth_;
            if (depth_ == 0) reading_ = false;
            return;
        }
        if (!reading_ || depth_ != 1) return;
        if (name == "office:annotation") {
            --annotation_;
            return;
        }
        if (annotation_) return;
        if (name == "table:table-cell" || name == "table:covered-table-cell") {
            finish_cell();
        } else if (name == "text:p") {
            in_paragraph_ = false;
        } else if (name == "table:table-row") {
            finish_row();
        }
    }

    void text(std::string_view text) override {
        if (!in_paragraph_ || annotation_) return;
        if (count_text(text.size())) text_.append(text);
    }

private:
    // Every character gathered counts, spaces that <text:s> stands for among them: the cell's text will be
    // charged whole, no less than its length, so one longer than what the budget has left is refused here.
    bool count_text(std::uint64_t bytes) {
        if (text_.size() + bytes <= cells.room()) return true;
        failure = Failure{answer_too_large()};
        return false;
    }

    void start_cell(const char** attributes) {
        paragraphs_ = 0;
        text_.clear();
        cell_repeat_ = repeat_count(attributes, "table:number-columns-repeated", kMaxSheetColumns);
        cell_ = std::monostate{};
        string_value_.reset();
        const char* type = attribute(attributes, "office:value-type");
        const std::string_view kind = type ? type : "";
        // An error is only told by LibreOffice's own value type.
        const char* own_type = attribute(attributes, "calcext:value-type");
        const bool error = own_type && std::string_view(own_type) == "error";
        type_ = error ? Type::Error : kind == "string" ? Type::String : Type::Other;
        if (kind == "float" || kind == "percentage" || kind == "currency") {
            const char* value = attribute(attributes, "office:value");
            cell_ = value ? std::strtod(value, nullptr) : 0.0;
        } else if (kind == "date") {
            const char* value = attribute(attributes, "office:date-value");
            if (value) cell_ = IsoDateTime{value};
        } else if (kind == "time") {
            const char* value = attribute(attributes, "office:time-value");
            if (value) cell_ = IsoDuration{value};
        } else if (kind == "boolean") {
            const char* value = attribute(attributes, "office:boolean-value");
            cell_ = value && std::string_view(value) == "true";
        } else if (kind == "string") {
            if (const char* value = attribute(attributes, "office:string-value")) string_value_ = value;
        }
        // Only a text cell without a string value and an error cell are their paragraphs' text: no other
        // cell's text is kept.
        reads_text_ = type_ == Type::Error || (type_ == Type::String && !string_value_);
    }

    void finish_cell() {
        reads_text_ = false;
        in_paragraph_ = false;
        if (type_ == Type::Error) cell_ = error_cell(text_);
        else if (type_ == Type::String) cell_ = string_value_ ? std::move(*string_value_) : std::move(text_);
        if (std::holds_alternative<std::monostate>(cell_)) {
            column_ = moved_on(column_, cell_repeat_, kMaxSheetColumns);
            return;
        }
        if (column_ + cell_repeat_ > kMaxSheetColumns) {
            failure = Failure{fmt::format("a row of the sheet holds more than {} cells", kMaxSheetColumns)};
            return;
        }
        // Each copy is charged as the records write it before any is made: an attribute's text (a date, a
        // string value) repeated over thousands of columns costs what its copies would.
        if (!is_blank(cell_)) {
            const std::uint64_t bytes = written_size(cell_);
            if (auto refused = cells.budget().charge(bytes, cell_repeat_)) {
                failure = refused;
                return;
            }
            row_bytes_ += bytes * cell_repeat_;
        }
        // A blank cell (an empty text) only widens the used range: its first and last copy stand for all.
        if (is_blank(cell_)) {
            blank_columns_.first = std::min(blank_columns_.first, column_);
            blank_columns_.second = std::max(blank_columns_.second, column_ + cell_repeat_ - 1);
            column_ = moved_on(column_, cell_repeat_, kMaxSheetColumns);
            return;
        }
        // A text repeated across columns or rows is held once for all its places.
        if (auto* text = std::get_if<std::string>(&cell_); text && (cell_repeat_ > 1 || row_repeat_ > 1))
            cell_ = share_text(std::move(*text));
        // Copies of a shared text cost a reference each; a cell of its own moves to its place.
        for (std::uint64_t k = 0; k + 1 < cell_repeat_; ++k) row_cells_.push_back({column_ + k, cell_});
        row_cells_.push_back({column_ + cell_repeat_ - 1, std::move(cell_)});
        column_ = moved_on(column_, cell_repeat_, kMaxSheetColumns);
    }

    void finish_row() {
        if (!row_cells_.empty() && row_repeat_ > kMaxRangeCells / row_cells_.size()) {
            failure = Failure{fmt::format("a repeated row would give the sheet more than {} cells", kMaxRangeCells)};
            return;
        }
        // The first copy of the row was charged cell by cell; the others are charged whole before any of
        // them is stored.
        if (row_repeat_ > 1 && row_bytes_ > 0)
            if (auto refused = cells.budget().charge(row_bytes_, row_repeat_ - 1)) {
                failure = refused;
                return;
            }
        // The row's blank cells, at its first and last copy: nothing else of them is kept.
        if (blank_columns_ != kNoBlanks)
            for (std::uint64_t row : {row_, row_ + std::min(row_repeat_, kMaxSheetRows) - 1})
                for (std::uint64_t column : {blank_columns_.first, blank_columns_.second})
                    if (!failure) failure = cells.place(row, column, std::string());
        if (failure) return;
        if (!row_cells_.empty()) {
            // The last copy of the row takes its cells, the others copy them (shared texts: a reference).
            for (std::uint64_t k = 0; k < row_repeat_ && !failure; ++k)
                for (auto& [column, cell] : row_cells_)
                    if (auto failed = cells.place(row_ + k, column, k + 1 == row_repeat_ ? std::move(cell) : Cell(cell))) {
                        failure = failed;
                        break;
                    }
        }
        row_ = moved_on(row_, row_repeat_, kMaxSheetRows);
    }

    std::optional<std::size_t> wanted_;
    bool reading_ = false, reads_text_ = false, in_paragraph_ = false;
    int depth_ = 0, annotation_ = 0;
    std::uint64_t row_ = 0, row_repeat_ = 1, column_ = 0, cell_repeat_ = 1, paragraphs_ = 0, row_bytes_ = 0;
    std::size_t tables_ = 0;
    std::vector<std::pair<std::uint64_t, Cell>> row_cells_;  // the row's values
    static constexpr std::pair<std::uint64_t, std::uint64_t> kNoBlanks{UINT64_MAX, 0};
    std::pair<std::uint64_t, std::uint64_t> blank_columns_ = kNoBlanks;  // the first and last blank cell's column
    Cell cell_;
    enum class Type { Other, String, Error } type_ = Type::Other;  // of the cell being read
    std::string text_;
    std::optional<std::string> string_value_;
};

}  // namespace

Result<Workbook> open_ods(const std::string& path, AnswerBudget& budget) {
    auto opened = WorkbookPackage::open(path);
    if (!opened) return opened.error();
    auto package = std::make_shared<WorkbookPackage>(std::move(*opened));
    if (!package->has(kContent)) return Failure{"not an OpenDocument spreadsheet: the package has no content.xml"};
    if (package->has("mimetype")) {
        auto mime = package->read("mimetype", 256);
        if (!mime || *mime != kMimeType) return Failure{"not an OpenDocument spreadsheet"};
    }
    ContentReader names(std::nullopt, budget);
    if (auto failed = parse_xml_part(*package, kContent, names)) return *failed;
    Workbook out;
    out.sheets = std::move(names.names);
    out.read_sheet = [package](std::size_t index, AnswerBudget& budget) -> Result<SheetRange> {
        ContentReader reader(index, budget);
        if (auto failed = parse_xml_part(*package, kContent, reader)) return *failed;
        return reader.cells.take_range();
    };
    return out;
}

}  // namespace tamrik::spreadsheet_service
