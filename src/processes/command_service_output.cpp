#include "processes/command_service_output.hpp"

#include <fmt/format.h>

#include "support/text/utf8.hpp"

namespace tamrik::command_service {

std::string decode_output_lossy(std::string_view bytes) { return utf8::lossy(bytes); }

void CaptureBuffer::append(std::string_view bytes) {
    const std::lock_guard lock(mutex_);
    bytes_.append(bytes);
}

void CaptureBuffer::finish() {
    {
        const std::lock_guard lock(mutex_);
        finished_ = true;
    }
    finished_cv_.notify_all();
}

bool CaptureBuffer::wait_finished(std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::unique_lock lock(mutex_);
    if (!deadline) {
        finished_cv_.wait(lock, [&] { return finished_; });
        return true;
    }
    return finished_cv_.wait_until(lock, *deadline, [&] { return finished_; });
}

void CaptureBuffer::fail(std::exception_ptr error) {
    const std::lock_guard lock(mutex_);
    failure_ = std::move(error);
}

std::string CaptureBuffer::text() {
    const std::lock_guard lock(mutex_);
    if (failure_) std::rethrow_exception(failure_);
    return decode_output_lossy(bytes_);
}

Result<OutputMode> parse_output_mode(const std::optional<std::string>& encoding) {
    if (!encoding) return OutputMode(LossyMode{});
    if (*encoding == "raw") return OutputMode(RawMode{});
    if (auto found = text_encoding::find_encoding(*encoding)) return OutputMode(*found);
    return Failure{fmt::format("Unknown encoding '{}'", *encoding)};
}

std::string decode_with_encoding(text_encoding::Encoding encoding, std::string_view bytes) {
    return text_encoding::decode(encoding, text_encoding::without_own_bom(encoding, bytes));
}

}  // namespace tamrik::command_service
