// .xlsx and .xlsm: the workbook part named by the package's relationships, its sheets and their parts, the
// shared strings, the number formats of the cell styles, and each sheet's cells streamed from its XML.
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "documents/spreadsheets/workbook.hpp"
#include "documents/spreadsheets/workbook_package.hpp"
#include "documents/spreadsheets/xstring_escapes.hpp"

namespace tamrik::spreadsheet_service {
namespace {

// SpreadsheetML in its transitional and strict namespaces, relationship ids (r:id) in theirs.
XmlVocabulary spreadsheet_ml(std::string_view root) {
    return {{{"http://schemas.openxmlformats.org/spreadsheetml/2006/main", ""},
             {"http://purl.oclc.org/ooxml/spreadsheetml/main", ""},
             {"http://schemas.openxmlformats.org/officeDocument/2006/relationships", "r"},
             {"http://purl.oclc.org/ooxml/officeDocument/relationships", "r"}},
            root};
}
const XmlVocabulary kWorkbookPart = spreadsheet_ml("workbook");
const XmlVocabulary kSharedStringsPart = spreadsheet_ml("sst");
const XmlVocabulary kStylesPart = spreadsheet_ml("styleSheet");
const XmlVocabulary kSheetPart = spreadsheet_ml("worksheet");

bool truthy(const char* value) { return value && (std::string_view(value) == "1" || std::string_view(value) == "true"); }

// The sheets in workbook order, each name charged to the budget as the `sheets` list writes it as it is met.
struct WorkbookReader : XmlHandler {
    const XmlVocabulary& vocabulary() const override { return kWorkbookPart; }
    explicit WorkbookReader(AnswerBudget& budget) : budget(budget) {}
    AnswerBudget& budget;
    std::vector<std::string> names, relationships;
    bool date1904 = false;
    void start(std::string_view name, const char** attributes) override {
        if (name == "workbookPr") {
            // Extensions repeat the element (x14:workbookPr) without the attribute.
            if (const char* value = attribute(attributes, "date1904")) date1904 = truthy(value);
        } else if (name == "sheet") {
            const char* sheet_name = attribute(attributes, "name");
            const char* id = attribute(attributes, "r:id");
            if (!sheet_name) {
                failure = Failure{"a sheet of the workbook has no name"};
                return;
            }
            if (id && std::strlen(id) > kMaxReference) {
                failure = Failure{
                    fmt::format("a sheet of the workbook names a relationship longer than {} bytes", kMaxReference)};
                return;
            }
            if ((failure = add_sheet_name(names, sheet_name, budget))) return;
            relationships.push_back(id ? id : "");
        }
    }
    void end(std::string_view) override {}
};

// The table's strings that the sheet shows; the others are passed over without their text.
struct SharedStringsReader : XmlHandler {
    const XmlVocabulary& vocabulary() const override { return kSharedStringsPart; }
    explicit SharedStringsReader(SharedStrings& strings) : strings(strings) {}
    SharedStrings& strings;
    std::string current;
    std::size_t text_from = 0;  // where the <t> being read starts in `current`
    bool in_item = false, in_text = false, wanted = false;
    int phonetic = 0;  // inside <rPh>: a reading aid, not part of the text
    void start(std::string_view name, const char**) override {
        if (name == "si") {
            in_item = true;
            wanted = strings.next_wanted();
            current.clear();
        } else if (name == "rPh") {
            ++phonetic;
        } else if (name == "t") {
            in_text = in_item && wanted && phonetic == 0;
            text_from = current.size();
        }
    }
    void end(std::string_view name) override {
        if (name == "si") {
            failure = strings.add(std::move(current));
            current = std::string();
            in_item = false;
        } else if (name == "rPh") {
            --phonetic;
        } else if (name == "t") {
            if (in_text) decode_xstring_escapes(current, text_from);
            in_text = false;
        }
    }
    void text(std::string_view text) override {
        if (!in_text) return;
        if ((failure = strings.can_hold(current.size() + text.size()))) return;
        current.append(text);
    }
};

// Where a sheet's elements stand, as both readings take them: a cell is a row's own child, and a cell's value
// and inline string are the cell's own, as Excel and openpyxl read them. A cell wrapped in an element of
// another namespace, or nested in another cell, is none, nor is a value nested deeper in a cell.
class SheetNesting {
public:
    void row_started(std::size_t depth) { row_ = depth; }
    void row_ended() { row_ = 0; }
    bool is_cell(std::size_t depth) const { return row_ != 0 && depth == row_ + 1; }
    bool is_cell_child(std::size_t depth) const { return row_ != 0 && depth == row_ + 2; }

private:
    std::size_t row_ = 0;  // how deep the open row lies, 0 outside one
};

// The first reading of a sheet: the shared strings its cells refer to.
struct SharedIndexReader : XmlHandler {
    const XmlVocabulary& vocabulary() const override { return kSheetPart; }
    SharedStrings::Wanted wanted;
    SharedIndexText value;
    bool in_cell = false, shared = false, in_value = false;
    SheetNesting nesting;
    void start(std::string_view name, const char** attributes) override {
        if (name == "row") {
            nesting.row_started(depth);
        } else if (name == "c" && nesting.is_cell(depth)) {
            const char* type = attribute(attributes, "t");
            in_cell = true;
            shared = type && std::string_view(type) == "s";
            value.clear();
        } else if (name == "v" && nesting.is_cell_child(depth)) {
            in_value = in_cell && shared;
        }
    }
    void end(std::string_view name) override {
        if (name == "row") {
            nesting.row_ended();
        } else if (name == "v" && nesting.is_cell_child(depth)) {
            in_value = false;
        } else if (name == "c" && in_cell && nesting.is_cell(depth)) {
            // A value that is no index is the sheet reader's to refuse.
            const auto index = shared ? value.index() : std::nullopt;
            if (index) failure = wanted.add(*index);
            in_cell = shared = false;
        }
    }
    void text(std::string_view text) override {
        if (in_value) value.append(text);
    }
};

// The most number formats and cell styles a styles part may name, each of which the reader keeps. Excel
// allows 64,000 styles; a styles part of a few kilobytes could name billions.
constexpr std::size_t kMaxCellFormats = std::size_t{1} << 20;

struct StylesReader : XmlHandler {
    const XmlVocabulary& vocabulary() const override { return kStylesPart; }
    std::unordered_map<std::uint32_t, NumberKind> custom;
    std::vector<std::uint32_t> xf_formats;
    bool in_cell_xfs = false;
    static std::uint32_t number(const char* text) {
        std::uint32_t value = 0;
        if (text) std::from_chars(text, text + std::strlen(text), value);
        return value;
    }
    void start(std::string_view name, const char** attributes) override {
        const bool format = name == "numFmt", style = name == "xf" && in_cell_xfs;
        if ((format && custom.size() == kMaxCellFormats) || (style && xf_formats.size() == kMaxCellFormats)) {
            failure = Failure{fmt::format("the workbook's styles hold more than {} {}", kMaxCellFormats,
                                          format ? "number formats" : "cell formats")};
        } else if (format) {
            const char* code = attribute(attributes, "formatCode");
            custom[number(attribute(attributes, "numFmtId"))] = code ? number_format_kind(code) : NumberKind::Number;
        } else if (style) {
            xf_formats.push_back(number(attribute(attributes, "numFmtId")));
        } else if (name == "cellXfs") {
            in_cell_xfs = true;
        }
    }
    void end(std::string_view name) override {
        if (name == "cellXfs") in_cell_xfs = false;
    }
    std::vector<NumberKind> kinds() const {
        std::vector<NumberKind> out;
        out.reserve(xf_formats.size());
        for (std::uint32_t id : xf_formats) {
            const auto found = custom.find(id);
            out.push_back(found != custom.end() ? found->second : builtin_format_kind(id));
        }
        return out;
    }
};

// "C3" to row 2, column 2; nullopt for anything else.
struct CellPlace {
    std::uint64_t row = 0, column = 0;
    bool has_row = false;
};
std::optional<CellPlace> parse_reference(std::string_view reference) {
    CellPlace place;
    std::size_t i = 0;
    std::uint64_t column = 0;
    for (; i < reference.size() && reference[i] >= 'A' && reference[i] <= 'Z'; ++i) {
        column = column * 26 + static_cast<std::uint64_t>(reference[i] - 'A' + 1);
        if (column > kMaxSheetColumns) return std::nullopt;
    }
    if (column == 0) return std::nullopt;
    place.column = column - 1;
    if (i < reference.size()) {
        std::uint64_t row = 0;
        const auto result = std::from_chars(reference.data() + i, reference.data() + reference.size(), row);
        if (result.ec != std::errc() || result.ptr != reference.data() + reference.size() || row == 0) return std::nullopt;
        place.row = row - 1;
        place.has_row = true;
    }
    return place;
}

struct XlsxBook {
    WorkbookPackage package;
    WorkbookParts parts;
    bool date1904 = false;
    std::optional<std::vector<NumberKind>> kinds;
};

// The most of a <v> kept for a number, a boolean or a shared string's index, whose text the answer does not
// hold: writers give a number a few dozen digits. A number or index that goes on past it is refused.
constexpr std::size_t kMaxValueText = 256;

// A cell's type as its t attribute gives it: a number when it has none, or one no workbook writes.
enum class CellType { Number, Shared, Inline, Text, Boolean, Error, Date };
CellType cell_type(std::string_view t) {
    if (t == "s") return CellType::Shared;
    if (t == "inlineStr") return CellType::Inline;
    if (t == "str") return CellType::Text;
    if (t == "b") return CellType::Boolean;
    if (t == "e") return CellType::Error;
    if (t == "d") return CellType::Date;
    return CellType::Number;
}

class SheetReader : public XmlHandler {
public:
    const XmlVocabulary& vocabulary() const override { return kSheetPart; }
    SheetReader(const SharedStrings& shared, const std::vector<NumberKind>& kinds, bool date1904,
                AnswerBudget& budget)
        : shared_(shared), kinds_(kinds), date1904_(date1904), cells_(budget) {}

    void start(std::string_view name, const char** attributes) override {
        if (name == "c") {
            if (nesting_.is_cell(depth)) start_cell(attributes);
        } else if (name == "v") {
            in_value_ = in_cell_ && nesting_.is_cell_child(depth);
        } else if (name == "is") {
            if (!nesting_.is_cell_child(depth)) return;
            // Only an inline-string cell shows its inline string.
            in_inline_ = in_cell_ && type_ == CellType::Inline;
            has_inline_ = has_inline_ || in_inline_;
        } else if (name == "rPh") {
            ++phonetic_;
        } else if (name == "t") {
            in_text_ = in_inline_ && phonetic_ == 0;
            text_from_ = inline_.size();
        } else if (name == "row") {
            nesting_.row_started(depth);
            const char* r = attribute(attributes, "r");
            std::uint64_t row = next_row_;
            if (r && (std::from_chars(r, r + std::strlen(r), row).ec != std::errc() || row == 0)) {
                failure = Failure{fmt::format("a row has the number '{}'", excerpt(r))};
                return;
            }
            row_ = r ? row - 1 : next_row_;
            next_row_ = row_ + 1;
            next_column_ = 0;
        }
    }
    void end(std::string_view name) override {
        if (name == "row") {
            nesting_.row_ended();
        } else if (name == "c" && in_cell_ && nesting_.is_cell(depth)) {
            finish_cell();
        } else if (name == "v" && nesting_.is_cell_child(depth)) {
            in_value_ = false;
        } else if (name == "is" && nesting_.is_cell_child(depth)) {
            in_inline_ = false;
        } else if (name == "rPh") {
            --phonetic_;
        } else if (name == "t") {
            if (in_text_) decode_xstring_escapes(inline_, text_from_);
            in_text_ = false;
        }
    }
    void text(std::string_view text) override {
        if (in_value_ && type_ == CellType::Shared) index_.append(text);
        if (in_value_ && !value_is_text()) {
            const std::size_t room = kMaxValueText - std::min(kMaxValueText, value_.size());
            value_.append(text.substr(0, room));
            value_cut_ = value_cut_ || text.size() > room;
        } else if (in_value_ || in_text_) {
            // The cell's text will be charged whole as the records write it, no less than its length: one
            // longer than what the budget has left is refused while it is read.
            std::string& gathered = in_value_ ? value_ : inline_;
            if (gathered.size() + text.size() > cells_.room()) failure = Failure{answer_too_large()};
            else gathered.append(text);
        }
    }
    SheetCells& cells() { return cells_; }

private:
    bool value_is_text() const {
        return type_ == CellType::Text || type_ == CellType::Inline || type_ == CellType::Error ||
               type_ == CellType::Date;
    }

    void start_cell(const char** attributes) {
        in_cell_ = true;
        value_.clear();
        index_.clear();
        value_cut_ = false;
        inline_.clear();
        has_inline_ = false;
        type_ = CellType::Number;
        style_ = 0;
        column_ = next_column_;
        const char* r = attribute(attributes, "r");
        if (r) {
            const auto place = parse_reference(r);
            if (!place) {
                failure = Failure{fmt::format("a cell has the reference '{}'", excerpt(r))};
                return;
            }
            column_ = place->column;
            if (place->has_row) row_ = place->row;
        }
        next_column_ = column_ + 1;
        if (const char* t = attribute(attributes, "t")) type_ = cell_type(t);
        if (const char* s = attribute(attributes, "s")) std::from_chars(s, s + std::strlen(s), style_);
    }

    // A cell without a value writes nothing, but takes back a value written at its place just before.
    void finish_cell() {
        in_cell_ = false;
        Cell cell;
        if (type_ == CellType::Shared) {
            if (value_.empty()) return cells_.take_back(row_, column_);
            const auto index = index_.index();
            const SharedText* text = index ? shared_.find(*index) : nullptr;
            if (!text) {
                failure = Failure{fmt::format("a cell refers to shared string {}, which the workbook lacks", excerpt(value_))};
                return;
            }
            cell = *text;
        } else if (type_ == CellType::Inline) {
            // Its text is the inline string; a cached <v> beside it is not part of it.
            cell = has_inline_ ? std::move(inline_) : std::move(value_);
        } else if (type_ == CellType::Text) {
            cell = std::move(value_);
        } else if (type_ == CellType::Boolean) {
            if (value_.empty()) return cells_.take_back(row_, column_);
            cell = value_ == "1" || value_ == "true";
        } else if (type_ == CellType::Error) {
            cell = error_cell(value_);
        } else if (type_ == CellType::Date) {
            if (value_.empty()) return cells_.take_back(row_, column_);
            cell = IsoDateTime{std::move(value_)};
        } else {
            if (value_.empty()) return cells_.take_back(row_, column_);
            char* end = nullptr;
            const double number = std::strtod(value_.c_str(), &end);
            if (value_cut_ || end != value_.c_str() + value_.size()) {
                failure = Failure{fmt::format("a number cell holds '{}'", excerpt(value_))};
                return;
            }
            const NumberKind kind = style_ < kinds_.size() ? kinds_[style_] : NumberKind::Number;
            cell = number_cell(number, kind, date1904_);
        }
        if (auto failed = cells_.add(row_, column_, std::move(cell))) failure = failed;
    }

    const SharedStrings& shared_;
    const std::vector<NumberKind>& kinds_;
    const bool date1904_;
    SheetCells cells_;
    std::uint64_t row_ = 0, next_row_ = 0, column_ = 0, next_column_ = 0;
    std::uint32_t style_ = 0;
    CellType type_ = CellType::Number;
    std::string value_, inline_;  // the cell's <v> and the text of its <is>
    std::size_t text_from_ = 0;   // where the <t> being read starts in `inline_`
    bool in_cell_ = false, in_value_ = false, in_inline_ = false, in_text_ = false, has_inline_ = false;
    bool value_cut_ = false;  // the <v> of a number, boolean or shared string went on past kMaxValueText
    SharedIndexText index_;   // a shared-string cell's <v>, read as its index
    int phonetic_ = 0;
    SheetNesting nesting_;
};

Result<SheetRange> read_xlsx_sheet(XlsxBook& book, std::size_t index, AnswerBudget& budget) {
    if (!book.kinds) {
        StylesReader reader;
        if (!book.parts.styles.empty() && book.package.has(book.parts.styles))
            if (auto failed = parse_xml_part(book.package, book.parts.styles, reader)) return *failed;
        book.kinds = reader.kinds();
    }
    const std::string& part = book.parts.sheets.at(index);
    if (part.empty() || !book.package.has(part)) return SheetRange{};  // a sheet without cells of its own
    // The sheet is read twice: for the shared strings it shows, which alone are read from the table, then
    // for its cells.
    SharedIndexReader indices;
    if (auto failed = parse_xml_part(book.package, part, indices)) return *failed;
    SharedStrings shared(indices.wanted.take(), budget);
    if (!book.parts.shared_strings.empty() && book.package.has(book.parts.shared_strings)) {
        SharedStringsReader strings(shared);
        if (auto failed = parse_xml_part(book.package, book.parts.shared_strings, strings)) return *failed;
    }
    SheetReader reader(shared, *book.kinds, book.date1904, budget);
    if (auto failed = parse_xml_part(book.package, part, reader)) return *failed;
    return reader.cells().take_range();
}

}  // namespace

Result<Workbook> open_xlsx(const std::string& path, AnswerBudget& budget) {
    auto package = WorkbookPackage::open(path);
    if (!package) return package.error();
    auto book = std::make_shared<XlsxBook>(XlsxBook{std::move(*package), {}, false, {}});

    auto workbook_part = office_document_part(book->package, "xl/workbook.xml");
    if (!workbook_part) return workbook_part.error();
    if (!book->package.has(*workbook_part) || workbook_part->ends_with(".bin"))
        return Failure{"not an Office Open XML workbook: the package has no workbook part"};
    WorkbookReader workbook(budget);
    if (auto failed = parse_xml_part(book->package, *workbook_part, workbook)) return *failed;
    book->date1904 = workbook.date1904;
    Workbook out;
    out.sheets = std::move(workbook.names);
    auto parts = workbook_parts(book->package, *workbook_part, workbook.relationships);
    if (!parts) return parts.error();
    book->parts = std::move(*parts);
    out.read_sheet = [book](std::size_t index, AnswerBudget& budget) { return read_xlsx_sheet(*book, index, budget); };
    return out;
}

}  // namespace tamrik::spreadsheet_service
