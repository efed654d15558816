// How long printing and PDF output wait for a document window's page load and for a print job's first
// report. The limits are fixed for the shell; tests shorten them so that a wait that runs out is quick.
#pragma once

#include <chrono>

namespace tamrik::document_waits {

inline constexpr std::chrono::milliseconds kPageLoad = std::chrono::seconds(30);
inline constexpr std::chrono::milliseconds kPrintResult = std::chrono::seconds(120);

std::chrono::milliseconds page_load();
std::chrono::milliseconds print_result();

// For tests; the shipped shell never calls these. Each holds for the whole process until set again.
namespace testing {
void set_page_load(std::chrono::milliseconds limit);
void set_print_result(std::chrono::milliseconds limit);
}  // namespace testing

}  // namespace tamrik::document_waits
