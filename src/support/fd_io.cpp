/*
 * Wraps read and write so that calls interrupted by a signal are repeated and a short write
 * continues with the bytes left.
 */
#include "support/fd_io.hpp"

#include <unistd.h>

#include <cerrno>

namespace tamrik::fd_io {

ssize_t read_some(int fd, void* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n >= 0 || errno != EINTR) return n;
    }
}

int write_all(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // Without this exit, a write that makes no progress would loop forever.
        if (n == 0) return kNoByteWritten;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace tamrik::fd_io
