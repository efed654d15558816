// The four workbook readers (.xlsx, .xlsb, .xls, .ods) over mutated packages: the input is the file, opened
// by each reader in turn, and the answer of every sheet a reader names is built as file_import builds it.
// A reader may refuse the file or a sheet, but an answer it gives is JSON no larger than the largest answer,
// and no input makes the readers hold more than a few times that: scripts/fuzz runs this harness under
// -malloc_limit_mb and -rss_limit_mb, so an allocation or a peak past them is a finding too.
#include <cstddef>
#include <cstdint>
#include <string>

#include "documents/spreadsheets/spreadsheet_service_answer.hpp"
#include "fuzz_file.hpp"
#include "support/json/json.hpp"

namespace {

using namespace tamrik;
using namespace tamrik::spreadsheet_service;

// Answers this small are parsed back as well: larger ones take the fuzzer's time for nothing new.
constexpr std::size_t kParsedAnswerBytes = std::size_t{1} << 20;

void read_all(const std::string& path, WorkbookFormat format) {
    AnswerBudget names;
    auto workbook = open_workbook(path, format, names);
    if (!workbook.has_value()) return;
    for (std::size_t i = 0; i < workbook.value().sheets.size(); ++i) {
        AnswerBudget budget = names;
        auto answer = write_sheet_answer(workbook.value(), i, budget, [](std::size_t) { return std::string(); });
        if (!answer.has_value()) continue;
        const std::string& text = answer.value();
        if (text.size() > kMaxAnswerBytes || text.size() > budget.used()) fuzz::finding();
        if (text.size() <= kParsedAnswerBytes && !json::parse(text, nullptr)) fuzz::finding();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto fd = fuzz::memory_file(data, size);
    const std::string path = "/proc/self/fd/" + std::to_string(fd.get());
    for (WorkbookFormat format : {WorkbookFormat::Xlsx, WorkbookFormat::Xlsb, WorkbookFormat::Xls, WorkbookFormat::Ods})
        read_all(path, format);
    return 0;
}
