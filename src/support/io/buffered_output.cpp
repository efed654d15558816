/*
 * Collects appended bytes in buffer_, which continues the file from offset flushed_. Patches and
 * cuts are made in memory where the affected bytes are still buffered, otherwise in the file
 * itself.
 */
#include "support/io/buffered_output.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/io/os_error.hpp"

namespace tamrik {

// A write may accept part of the bytes, so it goes on with the rest.
Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Failure{last_os_error_text()};
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return std::nullopt;
}

BufferedOutput::BufferedOutput(int fd, std::size_t capacity) : fd_(fd), capacity_(capacity) {
    buffer_.reserve(capacity);
}

Status BufferedOutput::write(std::string_view bytes) {
    if (buffer_.size() + bytes.size() > capacity_) {
        // Older bytes must go out first, or the new ones would overtake them.
        if (auto failed = flush()) return failed;
        // A piece larger than the buffer goes straight to the file.
        if (bytes.size() >= capacity_) {
            if (auto failed = write_all(fd_, bytes)) return failed;
            flushed_ += bytes.size();
            return std::nullopt;
        }
    }
    buffer_.append(bytes);
    return std::nullopt;
}

Status BufferedOutput::write_at(std::uint64_t offset, std::string_view bytes) {
    if (offset >= flushed_ && offset + bytes.size() <= position()) {
        // With flushed_ at 1000, offset 1014 is byte 14 of the buffer.
        std::memcpy(buffer_.data() + (offset - flushed_), bytes.data(), bytes.size());
        return std::nullopt;
    }
    // The range may lie partly in the file and partly in the buffer; flushing puts it all in the
    // file. pwrite leaves the descriptor's position alone, so later appends still land at the end.
    if (auto failed = flush()) return failed;
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return Failure{last_os_error_text()};
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    return std::nullopt;
}

Status BufferedOutput::truncate(std::uint64_t offset) {
    // The cut must not lie past the current position, as resize would then add zero bytes.
    if (offset >= flushed_) {
        buffer_.resize(offset - flushed_);
        return std::nullopt;
    }
    buffer_.clear();
    // ftruncate does not move the file position; without the seek the next write would leave a
    // gap.
    if (::ftruncate(fd_, static_cast<off_t>(offset)) != 0 || ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0)
        return Failure{last_os_error_text()};
    flushed_ = offset;
    return std::nullopt;
}

Status BufferedOutput::flush() {
    if (buffer_.empty()) return std::nullopt;
    auto failed = write_all(fd_, buffer_);
    // flushed_ advances only once the whole buffer has been written.
    if (!failed) {
        flushed_ += buffer_.size();
        buffer_.clear();
    }
    return failed;
}

}  // namespace tamrik
