// Starts the disk write of a file while it is still being written, so that the flush at its end finds
// little left to do. Left alone, the kernel holds a fresh file's pages until a share of the memory is
// dirty (gigabytes on a large machine), and the final fsync then writes all of it while the caller waits.
//
// One thread of the process looks at every watched file a few times a second and hands what has been
// written since its last look, in whole steps of a few MiB, to the disk (sync_file_range, which starts
// the write and does not wait for it). It needs nothing from the writer: whatever writes the file (a
// stream of pieces, a buffered writer, a library writing by path) gains alike, and a small file never
// reaches a step. The watcher reads the file through a descriptor of its own, opened anew, so it shares
// no lock and no offset with the writer and never holds up the writer's close.
#pragma once

#include <cstdint>
#include <memory>

namespace tamrik {

class WriteBack {
public:
    WriteBack() = default;
    // Watches the regular file open at `fd` until the returned handle goes. Without a way to open the
    // file again (no /proc, a file the process may not read), or without a thread for the watcher (the
    // system refused one), nothing is watched: the file is only flushed later, at its end.
    static WriteBack watch(int fd);

    WriteBack(WriteBack&&) = default;
    WriteBack& operator=(WriteBack&& other) noexcept;
    ~WriteBack() { stop(); }

    // The watcher lets the file go; its last write, if one is under way, goes on by itself.
    void stop();

    struct Watched;

private:
    explicit WriteBack(std::shared_ptr<Watched> watched) : watched_(std::move(watched)) {}
    std::shared_ptr<Watched> watched_;
};

namespace testing {
// How many times the watcher has started writing a file's range to the disk since the process began.
std::uint64_t write_back_starts();
}  // namespace testing

}  // namespace tamrik
