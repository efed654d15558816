// The four workbook readers (.xlsx, .xlsb, .xls, .ods) over mutated packages: the input is the file, opened
// by each reader in turn, and every sheet a reader names is read. A reader may refuse the file or a sheet,
// but what it answers must hold together: a used range is a rectangle, and a sheet's texts stay within the
// reader's budget however many cells show them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "documents/spreadsheets/workbook.hpp"
#include "fuzz_file.hpp"

namespace {

using namespace tamrik;
using namespace tamrik::spreadsheet_service;

void read_all(const std::string& path, WorkbookFormat format) {
    auto workbook = open_workbook(path, format);
    if (!workbook.has_value()) return;
    for (std::size_t i = 0; i < workbook.value().sheets.size(); ++i) {
        auto range = workbook.value().read_sheet(i);
        if (!range.has_value()) continue;
        const SheetRange& rows = range.value();
        std::uint64_t text_bytes = 0;
        for (const auto& row : rows) {
            if (row.size() != rows.front().size()) fuzz::finding();  // not a rectangle
            for (const Cell& cell : row)
                if (const std::string* text = cell_text(cell)) text_bytes += text->size();
        }
        if (text_bytes > kMaxTextBytes) fuzz::finding();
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
