#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "documents/spreadsheets/spreadsheet_service.hpp"
#include "documents/spreadsheets/spreadsheet_service_answer.hpp"
#include "documents/spreadsheets/spreadsheet_service_csv.hpp"
#include "documents/spreadsheets/spreadsheet_service_records.hpp"
#include "documents/spreadsheets/workbook.hpp"
#include "support/io/file_system.hpp"
#include "support/text/unicode_case.hpp"

namespace tamrik::spreadsheet_service {
namespace {

constexpr std::array<std::string_view, 5> kWorkbookExtensions = {"xlsx", "xlsm", "xlsb", "xls", "ods"};
constexpr std::string_view kCsvExtension = "csv";

ApiResponse could_not_read(const std::string& file_path, const std::string& error) {
    return ApiResponse::failure(fmt::format("Could not read {}: {}", file_path, error));
}

// {"columns":[],"rows":[],"sheets":[]}: what an empty sheet's answer writes besides the sheets' names.
constexpr std::uint64_t kDataPunctuation = 36;

// The data's text after `start`, the names of the records (in the layout) and the values (write_value)
// already charged to `budget`; the writer stops at the budget's limit all the same.
Result<std::string> write_data(const RecordLayout& layout, std::size_t records, const WriteValue& write_value,
                               const std::vector<std::string>& sheets, const AnswerBudget& budget,
                               const AnswerStart& start) {
    std::string out = start(budget.used());
    const std::size_t end = out.size() + budget.limit();
    out += "{\"columns\":";
    layout.write_columns(out);
    out += ",\"rows\":";
    if (auto refused = write_records(out, layout, records, write_value, end)) return *refused;
    out += ",\"sheets\":[";
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        if (i > 0) out += ',';
        json::write_string_to(out, sheets[i]);
    }
    out += "]}";
    if (out.size() > end) return Failure{answer_too_large()};
    return out;
}

}  // namespace

Result<std::string> write_sheet_answer(const Workbook& workbook, std::size_t index, AnswerBudget& budget,
                                       const AnswerStart& start) {
    if (auto refused = budget.charge(kDataPunctuation)) return *refused;
    auto range = workbook.read_sheet(index, budget);
    if (!range) return range.error();
    auto layout = range->layout(budget);
    if (!layout) return layout.error();
    // The rows after the header are the records.
    const std::size_t records = range->rows() == 0 ? 0 : range->rows() - 1;
    return write_data(
        *layout, records, [&](std::size_t i, std::size_t j, std::string& out) { range->write_value(i + 1, j, out); },
        workbook.sheets, budget, start);
}

// Every CSV cell is a text: an empty one is blank.
Result<std::string> write_csv_answer(std::span<char> text, char separator, AnswerBudget& budget, const AnswerStart& start) {
    if (auto refused = budget.charge(kDataPunctuation)) return *refused;
    auto records = CsvRecords::read(text, separator, budget);
    if (!records) return records.error();
    auto layout = records->layout(budget);
    if (!layout) return layout.error();
    return write_data(
        *layout, records->records(),
        [&](std::size_t i, std::size_t j, std::string& out) { records->write_value(i, j, out); }, {}, budget, start);
}

namespace {

ApiResponse envelope(Result<std::string> text) {
    return ApiResponse::success_envelope_text(std::move(*text));
}

AnswerStart envelope_head() {
    return [](std::size_t data_size) { return ApiResponse::success_head(data_size + 64); };
}

ApiResponse import_csv(const ImportRequest& request) {
    if (request.sheet) return ApiResponse::failure("A .csv file has no sheets: do not pass sheet");
    auto bytes = fs::read_file(request.file_path);
    if (!bytes) return could_not_read(request.file_path, bytes.error().text);
    auto text = decode_csv_text(std::move(*bytes), request.encoding);
    if (!text) return ApiResponse::failure(text.error().text);
    const SepLine sep = take_sep_line(*text);
    auto separator = choose_delimiter(request.delimiter, sep.separator, sep.text);
    if (!separator) return ApiResponse::failure(separator.error().text);
    // The fields are read in the decoded text itself, from where the "sep=" line ends.
    const std::span<char> body(text->data() + (sep.text.data() - text->data()), sep.text.size());
    AnswerBudget budget;
    auto answer = write_csv_answer(body, *separator, budget, envelope_head());
    if (!answer) return ApiResponse::failure(fmt::format("Could not read the CSV: {}", answer.error().text));
    return envelope(std::move(answer));
}

// The first names (each cut to its excerpt), then how many more: thousands of long names make a short error.
std::string quoted_sheet_list(const std::vector<std::string>& names) {
    constexpr std::size_t kListed = 32;
    std::string out;
    for (std::size_t i = 0; i < names.size() && i < kListed; ++i)
        out += fmt::format("{}'{}'", i == 0 ? "" : ", ", excerpt(names[i]));
    if (names.size() > kListed) out += fmt::format(" and {} more", names.size() - kListed);
    return out;
}

ApiResponse sheet_read_error(const std::string& sheet, const std::string& error) {
    return ApiResponse::failure(fmt::format("Could not read sheet '{}': {}", excerpt(sheet), error));
}

// The format follows the extension as written; in another case it is found by trying each reader.
Result<Workbook> open_by_extension(const std::string& path, std::string_view extension, AnswerBudget& budget) {
    if (extension == "xlsx" || extension == "xlsm") return open_workbook(path, WorkbookFormat::Xlsx, budget);
    if (extension == "xlsb") return open_workbook(path, WorkbookFormat::Xlsb, budget);
    if (extension == "xls") return open_workbook(path, WorkbookFormat::Xls, budget);
    if (extension == "ods") return open_workbook(path, WorkbookFormat::Ods, budget);
    return open_any_workbook(path, budget);
}

ApiResponse import_workbook(const ImportRequest& request, std::string_view extension) {
    if (request.delimiter || request.encoding) return ApiResponse::failure("delimiter and encoding are only for .csv files");
    // Looked at before any reader: a missing file, a folder, a pipe or a device fails here with its own
    // text, also where the format is found by trying each reader.
    if (auto opened = fs::open_regular_for_reading(request.file_path); !opened)
        return could_not_read(request.file_path, opened.error().text);
    AnswerBudget budget;
    auto workbook = open_by_extension(request.file_path, extension, budget);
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
    auto answer = write_sheet_answer(*workbook, index, budget, envelope_head());
    if (!answer) return sheet_read_error(names[index], answer.error().text);
    return envelope(std::move(answer));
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
