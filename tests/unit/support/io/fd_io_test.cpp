// A read that a signal interrupts goes on reading: the interruption is never the end of the output.
#include "support/io/fd_io.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace tamrik {
namespace {

std::atomic<bool> signalled{false};
void on_signal(int) { signalled = true; }

// The thread `tid` of this process is blocked in read(2): /proc tells the system call it waits in.
bool blocked_in_read(pid_t tid) {
    std::ifstream syscall("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    return syscall >> number && number == SYS_read;
}

// Runs `reader` on a thread blocked on an empty pipe, interrupts it with a signal whose handler does not
// restart calls, then writes "data". What the reader gave back.
template <typename Reader>
ssize_t read_through_signal(Reader reader, int* error) {
    struct sigaction action {};
    action.sa_handler = on_signal;  // no SA_RESTART: a blocked read fails with EINTR
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    sigaction(SIGUSR1, &action, &previous);
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    std::atomic<ssize_t> result{-2};
    std::atomic<int> saved_errno{0};
    std::atomic<pid_t> tid{0};
    std::thread thread([&] {
        tid = static_cast<pid_t>(::syscall(SYS_gettid));
        char buffer[16];
        const ssize_t n = reader(fds[0], buffer, sizeof buffer);
        saved_errno = errno;
        result = n;
    });
    // The signal reaches the read itself, and the data comes only after the handler ran.
    signalled = false;
    while (tid == 0 || !blocked_in_read(tid)) std::this_thread::yield();
    pthread_kill(thread.native_handle(), SIGUSR1);
    while (!signalled) std::this_thread::yield();
    EXPECT_EQ(::write(fds[1], "data", 4), 4);
    thread.join();
    ::close(fds[0]);
    ::close(fds[1]);
    sigaction(SIGUSR1, &previous, nullptr);
    *error = saved_errno;
    return result;
}

TEST(FdIo, AnInterruptedReadIsRepeated) {
    int error = 0;
    // The plain call is interrupted, so the signal really reaches the blocked read...
    EXPECT_EQ(read_through_signal([](int fd, char* b, std::size_t n) { return ::read(fd, b, n); }, &error), -1);
    EXPECT_EQ(error, EINTR);
    // ...and read_some carries on to the data.
    EXPECT_EQ(read_through_signal([](int fd, char* b, std::size_t n) { return fd_io::read_some(fd, b, n); }, &error), 4);
}

TEST(FdIo, WriteAllWritesEverythingOrSaysWhy) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    EXPECT_EQ(fd_io::write_all(fds[1], "abc", 3), 0);
    char buffer[4] = {};
    EXPECT_EQ(::read(fds[0], buffer, 3), 3);
    EXPECT_STREQ(buffer, "abc");
    ::close(fds[0]);
    signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(fd_io::write_all(fds[1], "abc", 3), EPIPE);
    ::close(fds[1]);
    EXPECT_EQ(fd_io::write_all(fds[1], "abc", 3), EBADF);
}

}  // namespace
}  // namespace tamrik
