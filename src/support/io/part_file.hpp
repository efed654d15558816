// The complete-then-rename write of a result file: the data goes to "<target>.part", which is moved onto
// the target only when complete and removed otherwise.
//
// The ".part" file is always a new file of this writer's own: whatever stood at its name (a link, a
// second name of another file, a pipe, a leftover of a crashed call) is never opened for writing, so no
// planted name can make a writer write elsewhere. It is locked while it is written, so that a second
// writer of the same target fails at once or waits for its turn (within a limit), never writing into
// the same file. The new file gets the permission bits of the file it replaces. While it is written, what
// has been written goes to the disk in steps (WriteBack), so the flush of the commit finds little left.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/expected.hpp"
#include "support/io/in_flight_file.hpp"
#include "support/io/unique_fd.hpp"
#include "support/io/write_back.hpp"

namespace tamrik {

class PartFile {
public:
    // Creates "<target>.part" afresh (0666 before the umask, or the bits of an existing target); refuses,
    // as fs::check_write_target does, a target that exists and is not a regular file. While
    // another writer holds it, waits up to `wait` for that writer to finish; then (or at once, without a
    // wait) fails with a sentence naming the target. Otherwise fails with the system's text.
    static Result<PartFile> create(const std::string& target, std::chrono::milliseconds wait = {});
    // Creates a side file of a name of this writer's own in the target's folder, ".<the start of the
    // target's name>.<a hash of it>-<slot>.part", that fits whatever the length of the target's name: each
    // write in flight of a target has a slot of its own (locked while it is written), a crashed write's
    // leftover is removed by the next write, and no file of another name is ever touched. Gets the bits of
    // an existing target as create does. Fails with the system's text (a full disk, a folder that takes no
    // new file) or kExitingText.
    static Result<PartFile> create_beside(const std::string& target);
    // Removes what stands at "<target>.part" (left behind by an earlier crash), unless a writer holds it now.
    static void discard_stale(const std::string& target);

    // The process is ending: no side file is made from now on; the writes in flight get up to `grace` to
    // finish (commit or give up), and those still running then are cancelled: their side files are removed
    // and their commits fail, so no target is replaced from here on. The writes in place (file_replace)
    // are waited for, however long they take. The number cancelled.
    static std::size_t end_writes(std::chrono::milliseconds grace);
    // What a write refused or cancelled by end_writes fails with.
    static constexpr std::string_view kExitingText = InFlightFile::kExitingText;

    PartFile(PartFile&&) noexcept;
    PartFile& operator=(PartFile&&) noexcept;
    ~PartFile();

    int fd() const { return fd_.get(); }
    const std::string& path() const { return path_; }
    // Gives the file the permission bits of the target it replaces, flushes it to the disk, moves it onto
    // the target, closes it and flushes the folder. Fails only before the move: once the target holds the
    // new bytes, the call succeeds.
    Status commit();
    // Closes the file and leaves it where it is (after a failed commit, a complete file worth keeping).
    void leave_in_place() { fd_.close(); }

private:
    PartFile(std::string target, std::string path, UniqueFd fd, std::optional<mode_t> mode,
             std::unique_ptr<InFlightFile> in_flight);

    std::string target_;
    std::string path_;
    UniqueFd fd_;
    std::optional<mode_t> mode_;  // the permission bits given to the file, when they were the target's
    WriteBack write_back_;
    std::unique_ptr<InFlightFile> in_flight_;  // known to end_writes until committed or given up
};

}  // namespace tamrik
