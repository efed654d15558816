// A stop for the reads of a few pipes, given from any thread: a read waiting on its pipe ends at once,
// and every later one finds the end, so the reading threads let their pipes go without waiting for the
// writers to write or to end.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <memory>

#include "support/expected.hpp"
#include "support/io/pipe.hpp"

namespace tamrik {

class ReadStop {
public:
    // Fails with the system's text of the pipe it is made of.
    static Result<std::shared_ptr<ReadStop>> create();
    explicit ReadStop(Pipe signal) : signal_(std::move(signal)) {}
    ReadStop(const ReadStop&) = delete;
    ReadStop& operator=(const ReadStop&) = delete;

    void stop();
    bool stopped() const { return stopped_.load(std::memory_order_acquire); }

    // Reads what the pipe has, waiting for it unless stopped: bytes read, 0 at the end of the pipe or
    // once stopped, -1 with errno on a failure.
    ssize_t read(int fd, void* buffer, std::size_t size) const;

private:
    Pipe signal_;  // its read end turns readable (at its end) when stop() closes the write end
    std::atomic<bool> stopped_{false};
};

}  // namespace tamrik
