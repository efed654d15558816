// Buffered writes to a file descriptor that keep track of the position, so that a header written earlier
// can be filled in later and a half-written tail cut off again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/expected.hpp"

namespace tamrik {

// Writes all of `bytes`, retrying interrupted and short writes.
Status write_all(int fd, std::string_view bytes);

class BufferedOutput {
public:
    BufferedOutput(int fd, std::size_t capacity);
    // The buffer is not flushed here: a writer that forgets flush() has failed anyway.
    ~BufferedOutput() = default;

    Status write(std::string_view bytes);
    // Overwrites bytes already written at `offset` (in the buffer when they are still there).
    Status write_at(std::uint64_t offset, std::string_view bytes);
    // Drops everything from `offset` on; the next write goes there.
    Status truncate(std::uint64_t offset);
    Status flush();
    std::uint64_t position() const { return flushed_ + buffer_.size(); }

private:
    int fd_;
    std::size_t capacity_;
    std::string buffer_;
    std::uint64_t flushed_ = 0;  // bytes in the file before the buffer
};

}  // namespace tamrik
