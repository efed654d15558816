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
        Holds& all = holds();
        const std::lock_guard lock(all.mutex);
        all.slots.push_back(Slot{std::move(piece)});
        slot_ = &all.slots.back();
    }
    WriteHold(const WriteHold&) = delete;
    WriteHold& operator=(const WriteHold&) = delete;
    ~WriteHold() { release(); }

    // Waits until a write has been caught.
    void wait_held() {
        Holds& all = holds();
        std::unique_lock lock(all.mutex);
        all.changed.wait(lock, [&] { return slot_->held; });
    }
    // Lets the caught write (or the one it would catch) go on.
    void release() {
        Holds& all = holds();
        const std::lock_guard lock(all.mutex);
        slot_->released = true;
        all.changed.notify_all();
    }

    // What write() does: waits while a hold catches this write.
    static void pass(int fd) {
        if (fd <= 2) return;
        char link[64], path[PATH_MAX];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t length = ::readlink(link, path, sizeof path - 1);
        if (length <= 0) return;
        const std::string_view written(path, static_cast<std::size_t>(length));
        Holds& all = holds();
        std::unique_lock lock(all.mutex);
        for (Slot& slot : all.slots) {
            if (slot.held || slot.released || written.find(slot.piece) == std::string_view::npos) continue;
            slot.held = true;
            all.changed.notify_all();
            all.changed.wait(lock, [&] { return slot.released; });
            return;
        }
    }

private:
    struct Slot {
        std::string piece;
        bool held = false;
        bool released = false;
    };
    // The holds of the whole program, made on first use: write() may run before any static is made.
    struct Holds {
        std::mutex mutex;
        std::condition_variable changed;
        std::list<Slot> slots;
    };
    static Holds& holds() {
        static Holds all;
        return all;
    }
    Slot* slot_;
};

}  // namespace tamrik::testing

extern "C" ssize_t write(int fd, const void* data, size_t size) {
    tamrik::testing::WriteHold::pass(fd);
    return ::syscall(SYS_write, fd, data, size);
}
