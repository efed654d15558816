// The commands file_export (rows from the page to an .xlsx workbook or a CSV file) and file_import (a CSV
// file or a workbook sheet to column names and row objects).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/types.hpp"
#include "support/json/json.hpp"
#include "support/json/record.hpp"

namespace tamrik::spreadsheet_service {

struct ExportRequest {
    std::vector<Json> data;
    std::string file_path;
    std::string export_type;
    std::optional<std::vector<std::string>> headers;
};

struct ImportRequest {
    std::string file_path;
    std::optional<std::string> sheet;
    std::optional<std::string> delimiter;
    std::optional<std::string> encoding;
};

ApiResponse file_export(ExportRequest request);
ApiResponse file_import(ImportRequest request);

}  // namespace tamrik::spreadsheet_service

TAMRIK_RECORD(tamrik::spreadsheet_service::ExportRequest, data, file_path, export_type, headers);
TAMRIK_RECORD(tamrik::spreadsheet_service::ImportRequest, file_path, sheet, delimiter, encoding);
