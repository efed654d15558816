/*
 * Each read polls its own pipe together with the stop's pipe, whose write end stop() closes after
 * setting the flag.
 */
#include "support/io/read_stop.hpp"

#include <poll.h>

#include <cerrno>

#include "support/io/fd_io.hpp"

namespace tamrik {

Result<std::shared_ptr<ReadStop>> ReadStop::create() {
    auto signal = make_pipe();
    if (!signal) return Failure{signal.error().text};
    return std::make_shared<ReadStop>(std::move(*signal));
}

void ReadStop::stop() {
    // Only the first of several concurrent calls goes on to close the descriptor.
    if (stopped_.exchange(true, std::memory_order_acq_rel)) return;
    signal_.write.reset();
}

ssize_t ReadStop::read(int fd, void* buffer, std::size_t size) const {
    pollfd watched[2] = {{fd, POLLIN, 0}, {signal_.read.get(), POLLIN, 0}};
    for (;;) {
        if (stopped()) return 0;
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        // A stop wins over data: bytes still in the pipe stay unread.
        if (watched[1].revents != 0) return 0;
        return fd_io::read_some(fd, buffer, size);
    }
}

}  // namespace tamrik
