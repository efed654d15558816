// How child output becomes text: the lossy UTF-8 decoding, the capture buffer of a run and its text, and
// the output modes of spawned programs (lossy UTF-8, raw bytes, or an encoding of the WHATWG labels).
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "support/expected.hpp"
#include "support/text/text_encoding.hpp"

namespace tamrik::command_service {

// Each maximal ill-formed UTF-8 sequence becomes one U+FFFD.
std::string decode_output_lossy(std::string_view bytes);

// The bytes one capture thread gathers from a pipe, read by the run while the thread appends; the thread
// also says when it has reached the end, so that the run can wait for it with a deadline.
class CaptureBuffer {
public:
    void append(std::string_view bytes);
    void finish();
    // The bytes could not be kept: text() throws this exception from now on.
    void fail(std::exception_ptr error);
    // Waits until finish() or the deadline; true when finished.
    bool wait_finished(std::optional<std::chrono::steady_clock::time_point> deadline);
    // The lossy text of the bytes gathered so far; the bytes stay. Throws the failure given to fail().
    std::string text();

private:
    std::mutex mutex_;
    std::condition_variable finished_cv_;
    bool finished_ = false;
    std::string bytes_;
    std::exception_ptr failure_;
};

inline std::string take_output_text(CaptureBuffer& buffer) { return buffer.text(); }

struct LossyMode {};
struct RawMode {};
using OutputMode = std::variant<LossyMode, RawMode, text_encoding::Encoding>;

// Absent: lossy; exactly "raw": raw; otherwise a WHATWG label, or "Unknown encoding '{label}'".
Result<OutputMode> parse_output_mode(const std::optional<std::string>& encoding);

// One line decoded on its own: the encoding's own byte order mark dropped, faults as U+FFFD.
std::string decode_with_encoding(text_encoding::Encoding encoding, std::string_view bytes);

}  // namespace tamrik::command_service
