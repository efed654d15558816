// The one limit on what file_import answers. Every workbook reader, the CSV reader and the record builder
// charge one AnswerBudget with the bytes the answer will hold before they make them: a value as the answer
// writes it (a text with its quotes and escapes, a number, a boolean, an error or a date as its text), each
// repeated copy of it, every column name in every record, the `columns` array and the `sheets` list. What
// is charged is never less than what is written, so the answer cannot pass the limit, and a file whose
// answer would is refused before its parts are made.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "support/expected.hpp"

namespace tamrik::spreadsheet_service {

// The largest answer file_import gives, written as JSON text. The page holds that text and the objects it
// parses into, which come to several times its size.
constexpr std::uint64_t kMaxAnswerBytes = std::uint64_t{256} << 20;

// The reader's description of a sheet or CSV file whose answer would pass the limit.
std::string answer_too_large();

class AnswerBudget {
public:
    explicit AnswerBudget(std::uint64_t limit = kMaxAnswerBytes) : limit_(limit) {}

    // Charges `copies` times `bytes`. Refused with answer_too_large(), nothing charged, when the total would
    // pass the limit.
    Status charge(std::uint64_t bytes, std::uint64_t copies = 1);
    // Gives back `bytes` that a charge took for something the answer will not hold after all.
    void refund(std::uint64_t bytes) { used_ -= std::min(bytes, used_); }
    std::uint64_t used() const { return used_; }
    std::uint64_t left() const { return limit_ - used_; }
    std::uint64_t limit() const { return limit_; }

private:
    std::uint64_t limit_;
    std::uint64_t used_ = 0;
};

}  // namespace tamrik::spreadsheet_service
