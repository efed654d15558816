/*
 * Words the refusal and does the charging, which compares before it adds, so a refused charge
 * leaves used_ unchanged.
 */
#include "documents/spreadsheets/answer_budget.hpp"

#include <fmt/format.h>

namespace tamrik::spreadsheet_service {

std::string answer_too_large() {
    return fmt::format("its records would come to more than {} bytes ({} MiB), the largest answer of file_import",
                       kMaxAnswerBytes, kMaxAnswerBytes >> 20);
}

Status AnswerBudget::charge(std::uint64_t bytes, std::uint64_t copies) {
    const std::uint64_t left = limit_ - used_;
    // Dividing avoids an overflow of bytes * copies: with 100 left and 3 copies, 33 bytes pass and
    // 34 are refused.
    if (copies != 0 && bytes > left / copies) return Failure{answer_too_large()};
    used_ += bytes * copies;
    return std::nullopt;
}

}  // namespace tamrik::spreadsheet_service
