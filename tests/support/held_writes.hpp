// Holds a write of the program's own in flight, so that a test can act while it runs without guessing
// when it does: this header replaces write() for the whole program (include it in one source file of a
// test program of its own). A WriteHold, once made, catches the first write() into a file whose path
// holds its piece and that no earlier hold caught; that write waits until the hold is released.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <condition_variable>
#include <list>
#include <mutex>
#include <string>
#include <string_view>

namespace tamrik::testing {

class WriteHold {
public:
    explicit WriteHold(std::string piece) {
        const std::lock_guard lock(mutex());
        slots().push_back(Slot{std::move(piece)});
        slot_ = &slots().back();
    }
    WriteHold(const WriteHold&) = delete;
    WriteHold& operator=(const WriteHold&) = delete;
    ~WriteHold() { release(); }

    // Waits until a write has been caught.
    void wait_held() {
        std::unique_lock lock(mutex());
        changed().wait(lock, [&] { return slot_->held; });
    }
    // Lets the caught write (or the one it would catch) go on.
    void release() {
        const std::lock_guard lock(mutex());
        slot_->released = true;
        changed().notify_all();
    }

    // What write() does: waits while a hold catches this write.
    static void pass(int fd) {
        if (fd <= 2) return;
        char link[64], path[PATH_MAX];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t length = ::readlink(link, path, sizeof path - 1);
        if (length <= 0) return;
        const std::string_view written(path, static_cast<std::size_t>(length));
        std::unique_lock lock(mutex());
        for (Slot& slot : slots()) {
            if (slot.held || slot.released || written.find(slot.piece) == std::string_view::npos) continue;
            slot.held = true;
            changed().notify_all();
            changed().wait(lock, [&] { return slot.released; });
            return;
        }
    }

private:
    struct Slot {
        std::string piece;
        bool held = false;
        bool released = false;
    };
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::condition_variable& changed() {
        static std::condition_variable c;
        return c;
    }
    static std::list<Slot>& slots() {
        static std::list<Slot> all;
        return all;
    }
    Slot* slot_;
};

}  // namespace tamrik::testing

extern "C" ssize_t write(int fd, const void* data, size_t size) {
    tamrik::testing::WriteHold::pass(fd);
    return ::syscall(SYS_write, fd, data, size);
}
