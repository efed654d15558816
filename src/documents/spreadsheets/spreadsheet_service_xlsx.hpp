// A one-sheet .xlsx workbook ("Sheet1") through libxlsxwriter: a bold header row, typed cells, and column
// widths fitted to what was written. Excel's row and text limits are checked here, with our own texts.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "support/expected.hpp"
#include "support/json/json.hpp"

namespace tamrik::spreadsheet_service {

// The value of one row under a column's key, or null when the row lacks the key.
using CellAt = std::function<const Json*(const std::string& key)>;

// Writes the workbook to `path`. Row i of `row_at` goes to sheet row i + 1.
Status write_xlsx(const std::string& path, const std::vector<std::string>& columns, std::size_t row_count,
                  const std::function<CellAt(std::size_t row)>& row_at);

}  // namespace tamrik::spreadsheet_service
