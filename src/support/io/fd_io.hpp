// Reads and writes on file descriptors that a signal may interrupt: an interrupted call is repeated, so
// an interruption is never taken for the end of the data or for a failure.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/expected.hpp"

namespace tamrik::fd_io {

// read(2), repeated while interrupted: bytes read, 0 at end of file, -1 with errno on a failure.
ssize_t read_some(int fd, void* buffer, std::size_t size);

// `size` bytes at `offset` (pread(2), going on after short and interrupted reads); fewer only where the file
// ends first. Failure: the OS error's text.
Result<std::string> read_at(int fd, std::uint64_t offset, std::size_t size);

// What write_all answers for a write that took no byte at all (no error number stands for it).
inline constexpr int kNoByteWritten = -1;

// Writes all bytes, going on after short and interrupted writes. 0 when all were written; otherwise the
// error number, or kNoByteWritten.
int write_all(int fd, const void* data, std::size_t size);

// Reads two descriptors side by side until both reach their end (or fail), so that a child writing much
// to one of them never blocks on a full pipe while the other is read.
void read_both_to_end(int first_fd, int second_fd, std::string& first, std::string& second);

}  // namespace tamrik::fd_io
