// The system refusing threads, as under a thread limit (RLIMIT_NPROC, a cgroup's pids.max): while a
// ThreadsRefused stands, every thread start of the process that its rule picks fails with EAGAIN, whoever
// starts it (std::thread, the C library, GLib). The program's own pthread_create stands in front of the C
// library's and passes every other start on.
#pragma once

#include <functional>

namespace tamrik::testing {

class ThreadsRefused {
public:
    // Refuses the starts for which `refuse` (called on the starting thread) says true; by default every one.
    explicit ThreadsRefused(std::function<bool()> refuse = [] { return true; });
    ~ThreadsRefused();
    ThreadsRefused(const ThreadsRefused&) = delete;
    ThreadsRefused& operator=(const ThreadsRefused&) = delete;

    // How many starts have been refused so far.
    int refused() const;

    // A rule: refuse the starts made on any thread but the one that calls this.
    static std::function<bool()> off_this_thread();
};

}  // namespace tamrik::testing
