// The data of file_import's answer, {columns, rows, sheets}, written as JSON text straight into the text
// the page receives, within the answer's budget: a workbook sheet's and a CSV file's records.
#pragma once

#include <functional>
#include <span>
#include <string>

#include "documents/spreadsheets/answer_budget.hpp"
#include "documents/spreadsheets/spreadsheet_service_csv.hpp"
#include "documents/spreadsheets/workbook.hpp"
#include "support/expected.hpp"

namespace tamrik::spreadsheet_service {

// The text the data follows (the envelope's head), given the bytes the budget holds for the data: the
// answer's text is made once, at its final size.
using AnswerStart = std::function<std::string(std::size_t data_size)>;

// Reads sheet `index` of `workbook` and writes the data of its answer. A failure is the reader's text, or
// answer_too_large() once the budget (which already holds the sheet names) cannot take the records.
Result<std::string> write_sheet_answer(const Workbook& workbook, std::size_t index, AnswerBudget& budget,
                                       const AnswerStart& start);
// The same for the records of a CSV text whose fields are separated by `separator`; its quotes are undone in
// the text itself as its records are written.
Result<std::string> write_csv_answer(std::span<char> text, char separator, AnswerBudget& budget, const AnswerStart& start);

}  // namespace tamrik::spreadsheet_service
