/*
 * Keeps the two limits as atomic millisecond counts, so that a test can change one while another
 * thread reads it; a new value reaches only later calls, since deadlines already computed from the
 * old one stand.
 */
#include "desktop/document_waits.hpp"

#include <atomic>

namespace tamrik::document_waits {
namespace {

std::atomic<std::chrono::milliseconds::rep> page_load_ms{kPageLoad.count()};
std::atomic<std::chrono::milliseconds::rep> print_result_ms{kPrintResult.count()};

}  // namespace

std::chrono::milliseconds page_load() { return std::chrono::milliseconds(page_load_ms.load()); }
std::chrono::milliseconds print_result() { return std::chrono::milliseconds(print_result_ms.load()); }

namespace testing {
void set_page_load(std::chrono::milliseconds limit) { page_load_ms.store(limit.count()); }
void set_print_result(std::chrono::milliseconds limit) { print_result_ms.store(limit.count()); }
}  // namespace testing

}  // namespace tamrik::document_waits
