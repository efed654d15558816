/*
 * Loops around read, pread, write and poll that go on after interruptions. Failures are reported
 * differently: read_some leaves errno set, read_at gives a text, write_all returns the number, and
 * read_both_to_end keeps what it has read and tells nothing.
 */
#include "support/io/fd_io.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "support/io/os_error.hpp"

namespace tamrik::fd_io {

ssize_t read_some(int fd, void* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n >= 0 || errno != EINTR) return n;
    }
}

Result<std::string> read_at(int fd, std::uint64_t offset, std::size_t size) {
    std::string bytes(size, '\0');
    std::size_t got = 0;
    while (got < size) {
        // pread leaves the descriptor's own position alone. If 4 of 10 bytes arrive, the next call
        // asks for 6 at offset + 4.
        const ssize_t n = ::pread(fd, bytes.data() + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return Failure{last_os_error_text()};
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

int write_all(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // Trying again could loop for ever, and errno says nothing about a write that returned 0.
        if (n == 0) return kNoByteWritten;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

void read_both_to_end(int first_fd, int second_fd, std::string& first, std::string& second) {
    pollfd fds[2] = {{first_fd, POLLIN, 0}, {second_fd, POLLIN, 0}};
    std::string* sinks[2] = {&first, &second};
    int open = 2;
    char buffer[65536];
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up or error is read too, not just POLLIN: the read is what shows the end.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = read_some(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                // poll ignores negative descriptors, so a finished one no longer wakes it. The
                // descriptor itself stays open.
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

}  // namespace tamrik::fd_io
