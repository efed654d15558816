/*
 * Tries a non-blocking flock again and again with growing pauses, because flock has no time-out of
 * its own.
 */
#include "support/io/file_lock.hpp"

#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "support/io/os_error.hpp"

namespace tamrik {
namespace {

// A holder mostly lets go within milliseconds: look again soon, then less often.
constexpr std::chrono::milliseconds kFirstPause{1};
constexpr std::chrono::milliseconds kLongestPause{50};

}  // namespace

Result<bool> lock_exclusive_before(int fd, std::chrono::steady_clock::time_point deadline) {
    std::chrono::milliseconds pause = kFirstPause;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return Failure{last_os_error_text()};
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        // The pause is cut to the time left, so one last try follows when the deadline is reached.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        // The pauses run 1, 2, 4, 8, 16, 32 and then 50 ms.
        pause = std::min(pause * 2, kLongestPause);
    }
}

std::string wait_limit_text(std::chrono::milliseconds limit) {
    const double seconds = static_cast<double>(limit.count()) / 1000.0;
    // The g format drops trailing zeros: 1500 ms gives "1.5 seconds", and 0 gives "0 seconds".
    return fmt::format("{:g} second{}", seconds, seconds == 1.0 ? "" : "s");
}

}  // namespace tamrik
