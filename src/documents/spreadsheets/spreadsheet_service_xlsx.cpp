/*
 * Exports records to an .xlsx file: the titles go into sheet row 0, then each record's values are
 * looked up by column title and written by JSON type. While cells are written, the widest content
 * of each column is remembered, so the widths can be set only after the last row and before the
 * workbook is closed. Any refusal, from a limit here or from the library, ends the export at once
 * and travels up as a Status. The file is saved only by the final close; an earlier return frees
 * the workbook without saving it.
 */
#include "documents/spreadsheets/spreadsheet_service_xlsx.hpp"

#include <algorithm>
#include <memory>

#include <fmt/format.h>
#include <xlsxwriter.h>

#include "documents/spreadsheets/xstring_escapes.hpp"
#include "support/memory/shared_library.hpp"

namespace tamrik::spreadsheet_service {
namespace {

// Row indices count from 0 and the header takes row 0, so the last record that fits is number
// 1,048,574, at sheet row 1,048,575.
constexpr std::size_t kMaxRows = 1048576;
constexpr std::size_t kMaxTextCharacters = 32767;
constexpr std::string_view kRowLimit = "Row or column exceeds Excel's allowed limits (1,048,576 x 16,384).";
constexpr std::string_view kTextLimit = "String exceeds Excel's limit of 32,767 characters.";
// Column widths in Excel's units (about one digit of the default font each): room for the widest value
// plus a margin, bold titles a little wider, never beyond Excel's largest width.
constexpr double kWidthMargin = 1.0;
constexpr double kBoldFactor = 1.1;
constexpr double kMaxWidth = 255.0;
// How many significant digits the General number format shows.
constexpr int kShownDigits = 11;

// libxlsxwriter is opened on the first export rather than linked (see support/memory/shared_library.hpp): it
// brings libcrypto and minizip, which would otherwise stay resident in every shell.
#define TAMRIK_XLSX_FUNCTIONS(X)                                                                  \
    X(workbook_new) X(workbook_add_worksheet) X(workbook_add_format) X(workbook_close)            \
    X(lxw_workbook_free) X(format_set_bold) X(worksheet_write_blank) X(worksheet_write_string)    \
    X(worksheet_write_number) X(worksheet_write_boolean) X(worksheet_set_column) X(lxw_strerror)

// A library function must stand in the list above before it can be called through xlsx().
TAMRIK_LIBRARY_TABLE(Xlsx, xlsx, "libxlsxwriter.so.4", "spreadsheet writer", TAMRIK_XLSX_FUNCTIONS)

struct WorkbookFree {
    // Runs only on early returns: a normal export releases the pointer to workbook_close, which
    // frees the workbook itself.
    void operator()(lxw_workbook* workbook) const { xlsx().lxw_workbook_free(workbook); }
};
using Workbook = std::unique_ptr<lxw_workbook, WorkbookFree>;

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): "é" is two bytes, 0xC3 0xA9,
// and counts as 1.
std::size_t character_count(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

Status writer_status(lxw_error error) {
    if (error == LXW_NO_ERROR) return std::nullopt;
    return Failure{xlsx().lxw_strerror(error)};
}

// Writes cells into one sheet and keeps, for each column, the widest content so far. Columns
// passed in must be below the count given to the constructor, since they index the widths
// unchecked.
class SheetWriter {
public:
    SheetWriter(lxw_worksheet* sheet, std::size_t columns) : sheet_(sheet), widths_(columns, 0.0) {}

    Status text(std::size_t row, std::size_t column, const std::string& value, lxw_format* format, double factor = 1) {
        if (auto failed = check_row(row)) return failed;
        const std::size_t characters = character_count(value);
        if (characters > kMaxTextCharacters) return Failure{std::string(kTextLimit)};
        // Measured before escaping, as the reader sees the text: a bold title of 10 characters
        // asks for 11, and apply_widths makes it 12.
        fit(column, static_cast<double>(characters) * factor);
        // Reached for an empty title, whose cell still carries the bold format; write_value skips
        // empty texts before they get here.
        if (value.empty()) return writer_status(xlsx().worksheet_write_blank(sheet_, lxw_row_t(row), lxw_col_t(column), format));
        // Escaped for the string type: the writer takes a C string and writes what XML cannot carry as it is.
        const std::string escaped = xstring_escaped(value);
        // Escaping can lengthen a text that passed the first check, so the limit is checked again
        // on what is really written.
        if (character_count(escaped) > kMaxTextCharacters)
            return Failure{fmt::format("a text of {} characters comes to more than Excel's limit of 32,767 once its "
                                       "characters that XML cannot hold are escaped",
                                       characters)};
        return writer_status(xlsx().worksheet_write_string(sheet_, lxw_row_t(row), lxw_col_t(column), escaped.c_str(), format));
    }
    Status number(std::size_t row, std::size_t column, double value) {
        if (auto failed = check_row(row)) return failed;
        // Only the width uses the rounded form; the cell gets the full value. One third shows as
        // 0.33333333333, 13 characters.
        fit(column, static_cast<double>(fmt::format("{:.{}g}", value, kShownDigits).size()));
        return writer_status(xlsx().worksheet_write_number(sheet_, lxw_row_t(row), lxw_col_t(column), value, nullptr));
    }
    Status boolean(std::size_t row, std::size_t column, bool value) {
        if (auto failed = check_row(row)) return failed;
        fit(column, value ? 4 : 5);  // TRUE, FALSE
        return writer_status(xlsx().worksheet_write_boolean(sheet_, lxw_row_t(row), lxw_col_t(column), value, nullptr));
    }
    Status apply_widths() {
        for (std::size_t column = 0; column < widths_.size(); ++column) {
            // Nothing but empty titles was fitted here, so the column keeps the default width.
            if (widths_[column] == 0) continue;
            // A 300-character text asks for 301 and gets 255.
            const double width = std::min(kMaxWidth, widths_[column] + kWidthMargin);
            if (auto failed = writer_status(
                    xlsx().worksheet_set_column(sheet_, lxw_col_t(column), lxw_col_t(column), width, nullptr)))
                return failed;
        }
        return std::nullopt;
    }

private:
    // Called before the row is narrowed to the library's 32-bit type, so a huge index is refused
    // rather than wrapped.
    static Status check_row(std::size_t row) {
        if (row >= kMaxRows) return Failure{std::string(kRowLimit)};
        return std::nullopt;
    }
    void fit(std::size_t column, double width) { widths_[column] = std::max(widths_[column], width); }

    // Owned by the workbook, which must outlive this writer.
    lxw_worksheet* sheet_;
    std::vector<double> widths_;
};

Status write_value(SheetWriter& writer, std::size_t row, std::size_t column, const Json& value) {
    switch (value.type()) {
        // Nulls and empty texts leave the cell unwritten, so they neither widen the column nor
        // count against the row limit.
        case Json::value_t::null: return std::nullopt;
        case Json::value_t::boolean: return writer.boolean(row, column, value.get<bool>());
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        // A number cell holds a double, so integers are converted too.
        case Json::value_t::number_float: return writer.number(row, column, value.get<double>());
        case Json::value_t::string: {
            const auto& text = value.get_ref<const std::string&>();
            if (text.empty()) return std::nullopt;
            return writer.text(row, column, text, nullptr);
        }
        default: return writer.text(row, column, json::write(value), nullptr);  // arrays and objects
    }
}

}  // namespace

Status write_xlsx(const std::string& path, const std::vector<std::string>& columns, std::size_t row_count,
                  const std::function<CellAt(std::size_t row)>& row_at) {
    // Checked first, because every later call goes through the library's table.
    if (!xlsx().error.empty()) return Failure{xlsx().error};
    Workbook workbook(xlsx().workbook_new(path.c_str()));
    if (!workbook) return Failure{"the spreadsheet writer could not create a workbook"};
    lxw_worksheet* sheet = xlsx().workbook_add_worksheet(workbook.get(), nullptr);
    lxw_format* bold = xlsx().workbook_add_format(workbook.get());
    if (!sheet || !bold) return Failure{"the spreadsheet writer could not create the sheet"};
    xlsx().format_set_bold(bold);

    SheetWriter writer(sheet, columns.size());
    for (std::size_t j = 0; j < columns.size(); ++j)
        if (auto failed = writer.text(0, j, columns[j], bold, kBoldFactor)) return failed;
    for (std::size_t i = 0; i < row_count; ++i) {
        // Asked once per record, in order; the lookup it returns serves all the columns of that
        // row.
        const CellAt cell_at = row_at(i);
        for (std::size_t j = 0; j < columns.size(); ++j)
            if (const Json* value = cell_at(columns[j]))
                if (auto failed = write_value(writer, i + 1, j, *value)) return failed;
    }
    if (auto failed = writer.apply_widths()) return failed;
    // Closing saves the workbook and frees it, whatever the outcome.
    return writer_status(xlsx().workbook_close(workbook.release()));
}

}  // namespace tamrik::spreadsheet_service
