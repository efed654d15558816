#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "documents/spreadsheets/spreadsheet_service.hpp"
#include "documents/spreadsheets/spreadsheet_service_csv.hpp"
#include "documents/spreadsheets/spreadsheet_service_records.hpp"
#include "documents/spreadsheets/workbook.hpp"
#include "support/io/file_system.hpp"
#include "support/text/unicode_case.hpp"

namespace tamrik::spreadsheet_service {
namespace {

constexpr std::array<std::string_view, 5> kWorkbookExtensions = {"xlsx", "xlsm", "xlsb", "xls", "ods"};
constexpr std::string_view kCsvExtension = "csv";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

ApiResponse could_not_read(const std::string& file_path, const std::string& error) {
    return ApiResponse::failure(fmt::format("Could not read {}: {}", file_path, error));
}

bool blank_record(std::span<const std::string_view> record) {
    return std::all_of(record.begin(), record.end(), [](std::string_view field) { return field.empty(); });
}

// The answer is written as JSON text straight into the envelope, with no value built for each record only
// to be written out again. `values_size` is a guess at the bytes of all the values.
ApiResponse records_answer(const RecordLayout& layout, std::size_t values_size, const WriteValue& write_value,
                           const std::vector<std::string>& sheets) {
    std::size_t keys_size = 0;
    for (const std::string& column : layout.columns) keys_size += column.size() + 4;
    std::string out = ApiResponse::success_head(values_size + layout.data.size() * (keys_size + 2) + 64);
    out += "{\"columns\":";
    json::write_to(out, Json(layout.columns));
    out += ",\"rows\":";
    write_records(out, layout, write_value);
    out += ",\"sheets\":";
    json::write_to(out, Json(sheets));
    out += '}';
    return ApiResponse::success_envelope_text(std::move(out));
}

// Every CSV cell is a text: an empty one is blank.
ApiResponse csv_answer(const CsvFields& table, std::size_t text_size) {
    const RecordLayout layout = record_layout(
        table.records(), [&](std::size_t i) { return blank_record(table.record(i)); },
        [&](std::size_t i) { return table.record(i).size(); },
        [&](std::size_t i, std::size_t j) { return std::string(table.record(i)[j]); });
    const auto value_bytes = [&](std::size_t i, std::size_t j) -> std::uint64_t {
        const auto record = table.record(i);
        return text_value_floor(j < record.size() ? record[j] : std::string_view());
    };
    if (records_floor(layout, value_bytes) > kMaxAnswerBytes)
        return ApiResponse::failure(fmt::format("Could not read the CSV: {}", answer_too_large()));
    return records_answer(layout, text_size + 2 * table.fields.size(),
                          [&](std::size_t i, std::size_t j, std::string& out) {
                              const auto record = table.record(i);
                              if (j < record.size() && !record[j].empty()) json::write_string_to(out, record[j]);
                              else out += "null";
                          },
                          {});
}

ApiResponse import_csv(const ImportRequest& request) {
    if (request.sheet) return ApiResponse::failure("A .csv file has no sheets: do not pass sheet");
    auto bytes = fs::read_file(request.file_path);
    if (!bytes) return could_not_read(request.file_path, bytes.error().text);
    std::string_view content = *bytes;
    if (content.substr(0, kUtf8Bom.size()) == kUtf8Bom) content.remove_prefix(kUtf8Bom.size());
    auto text = decode_csv_text(content, request.encoding);
    if (!text) return ApiResponse::failure(text.error().text);
    bytes->clear();
    bytes->shrink_to_fit();
    const SepLine sep = take_sep_line(*text);
    auto separator = choose_delimiter(request.delimiter, sep.separator, sep.text);
    if (!separator) return ApiResponse::failure(separator.error().text);
    // The fields are read in the decoded text itself, from where the "sep=" line ends.
    const std::span<char> body(text->data() + (sep.text.data() - text->data()), sep.text.size());
    return csv_answer(read_csv_fields(body, *separator), body.size());
}

std::string quoted_sheet_list(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names) out += fmt::format("{}'{}'", out.empty() ? "" : ", ", name);
    return out;
}

ApiResponse sheet_read_error(const std::string& sheet, const std::string& error) {
    return ApiResponse::failure(fmt::format("Could not read sheet '{}': {}", sheet, error));
}

// The format follows the extension as written; in another case it is found by trying each reader.
Result<Workbook> open_by_extension(const std::string& path, std::string_view extension) {
    if (extension == "xlsx" || extension == "xlsm") return open_workbook(path, WorkbookFormat::Xlsx);
    if (extension == "xlsb") return open_workbook(path, WorkbookFormat::Xlsb);
    if (extension == "xls") return open_workbook(path, WorkbookFormat::Xls);
    if (extension == "ods") return open_workbook(path, WorkbookFormat::Ods);
    return open_any_workbook(path);
}

ApiResponse import_workbook(const ImportRequest& request, std::string_view extension) {
    if (request.delimiter || request.encoding) return ApiResponse::failure("delimiter and encoding are only for .csv files");
    // Looked at before any reader: a missing file, a folder, a pipe or a device fails here with its own
    // text, also where the format is found by trying each reader.
    if (auto opened = fs::open_regular_for_reading(request.file_path); !opened)
        return could_not_read(request.file_path, opened.error().text);
    auto workbook = open_by_extension(request.file_path, extension);
    if (!workbook) return could_not_read(request.file_path, workbook.error().text);
    const std::vector<std::string>& names = workbook->sheets;
    std::size_t index = 0;
    if (request.sheet) {
        const auto found = std::find(names.begin(), names.end(), *request.sheet);
        if (found == names.end())
            return ApiResponse::failure(
                fmt::format("Sheet '{}' not found: the workbook has {}", *request.sheet, quoted_sheet_list(names)));
        index = static_cast<std::size_t>(found - names.begin());
    } else if (names.empty()) {
        return ApiResponse::failure("The workbook has no sheets");
    }
    auto range = workbook->read_sheet(index);
    if (!range) return sheet_read_error(names[index], range.error().text);
    // The cells are written into the answer where they are: a shared text shown by many cells is held once.
    const CellRows& rows = *range;
    const RecordLayout layout = cell_layout(rows);
    // The names of the columns stand in every record: a long one repeats as often as there are rows.
    const auto value_bytes = [&](std::size_t i, std::size_t j) { return cell_value_floor(rows, i, j); };
    if (records_floor(layout, value_bytes) > kMaxAnswerBytes)
        return sheet_read_error(names[index], answer_too_large());
    return records_answer(layout, layout.data.size() * layout.columns.size() * 12,
                          [&](std::size_t i, std::size_t j, std::string& out) { write_cell_value(out, rows, i, j); }, names);
}

}  // namespace

ApiResponse file_import(ImportRequest request) {
    return run_blocking([request = std::move(request)] {
        const auto extension = fs::extension(request.file_path);
        const std::string lowered = extension ? unicode_case::to_lower(*extension) : std::string();
        if (extension && lowered == kCsvExtension) return import_csv(request);
        if (extension && std::find(kWorkbookExtensions.begin(), kWorkbookExtensions.end(), lowered) != kWorkbookExtensions.end())
            return import_workbook(request, *extension);
        return ApiResponse::failure(fmt::format(
            "Unsupported file '{}': file_import reads .xlsx, .xlsm, .xlsb, .xls, .ods and .csv", request.file_path));
    });
}

}  // namespace tamrik::spreadsheet_service
