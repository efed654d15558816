/*
 * Reads a CSV file or one sheet of a workbook and answers with column names, records and sheet
 * names. file_import picks the path by the file's extension and does the work inside run_blocking.
 * Both paths turn their rows into Records through rows_to_records and finish in answer. Options
 * that belong to the other kind of file are refused before the file is opened, and a step that
 * fails ends the import with its message.
 */
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>

#include "documents/spreadsheet_service.hpp"
#include "documents/spreadsheet_service_csv.hpp"
#include "documents/spreadsheet_service_records.hpp"
#include "documents/workbook.hpp"
#include "support/file_system.hpp"
#include "support/os_error.hpp"
#include "support/unicode_case.hpp"

namespace tamrik::spreadsheet_service {
namespace {

// Written in lower case because file_import compares them with the lowered extension.
constexpr std::array<std::string_view, 5> kWorkbookExtensions = {"xlsx", "xlsm", "xlsb", "xls", "ods"};
constexpr std::string_view kCsvExtension = "csv";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Both kinds of file get the same three keys; a CSV file passes an empty array for the sheets.
ApiResponse answer(const Records& records, Json sheets) {
    Json result = Json::object();
    result["columns"] = records.columns;
    result["rows"] = records.rows;
    result["sheets"] = std::move(sheets);
    return ApiResponse::success_json(std::move(result));
}

ApiResponse could_not_read(const std::string& file_path, const std::string& error) {
    return ApiResponse::failure(fmt::format("Could not read {}: {}", file_path, error));
}

ApiResponse import_csv(const ImportRequest& request) {
    if (request.sheet) return ApiResponse::failure("A .csv file has no sheets: do not pass sheet");
    auto bytes = fs::read_file(request.file_path);
    if (!bytes) return could_not_read(request.file_path, bytes.error().text);
    std::string_view content = *bytes;
    if (content.substr(0, kUtf8Bom.size()) == kUtf8Bom) content.remove_prefix(kUtf8Bom.size());
    auto text = decode_csv_text(content, request.encoding);
    if (!text) return ApiResponse::failure(text.error().text);
    // For "sep=;" followed by a line end and "a;b", sep.text is "a;b" and the separator is ';'.
    // sep.text is a view into *text, so text must live until the records are read.
    const SepLine sep = take_sep_line(*text);
    // The request's delimiter comes first, then the one of the "sep=" line, then the one detected
    // in the text. The "sep=" line is taken off even when the request decides.
    auto separator = choose_delimiter(request.delimiter, sep.separator, sep.text);
    if (!separator) return ApiResponse::failure(separator.error().text);
    return answer(rows_to_records(read_csv_records(sep.text, *separator)), Json::array());
}

// Two names A and B give 'A', 'B'; no names give an empty string.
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
    // "XLS" in capitals matches none of the tests above and ends here, since file_import passes
    // the extension as written.
    return open_any_workbook(path);
}

ApiResponse import_workbook(const ImportRequest& request, std::string_view extension) {
    if (request.delimiter || request.encoding) return ApiResponse::failure("delimiter and encoding are only for .csv files");
    struct stat status {};
    // A missing or unreachable file is reported with the system's own reason before a reader is
    // tried. The error text is fetched directly after the failed call, before another call can
    // replace it.
    if (::stat(request.file_path.c_str(), &status) != 0) return could_not_read(request.file_path, last_os_error_text());
    auto workbook = open_by_extension(request.file_path, extension);
    if (!workbook) return could_not_read(request.file_path, workbook.error().text);
    const std::vector<std::string>& names = workbook->sheets;
    // Stays 0, the first sheet, when the request names none.
    std::size_t index = 0;
    if (request.sheet) {
        // The name must match exactly, including case; of two equal names the first is taken.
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
    const Records records = rows_to_records(range_to_rows(*range));
    // The cells are not used after this, so they are cleared before answer builds its JSON.
    range->clear();
    return answer(records, Json(names));
}

}  // namespace

ApiResponse file_import(ImportRequest request) {
    // The lambda owns the request, so the work does not depend on the lifetime of the parameter.
    return run_blocking([request = std::move(request)] {
        const auto extension = fs::extension(request.file_path);
        // A path without an extension gives an empty string here and ends in the "Unsupported
        // file" answer.
        const std::string lowered = extension ? unicode_case::to_lower(*extension) : std::string();
        if (extension && lowered == kCsvExtension) return import_csv(request);
        if (extension && std::find(kWorkbookExtensions.begin(), kWorkbookExtensions.end(), lowered) != kWorkbookExtensions.end())
            return import_workbook(request, *extension);
        return ApiResponse::failure(fmt::format(
            "Unsupported file '{}': file_import reads .xlsx, .xlsm, .xlsb, .xls, .ods and .csv", request.file_path));
    });
}

}  // namespace tamrik::spreadsheet_service
