// The complete-then-rename write of a result file: the data goes to "<target>.part", which is moved onto
// the target only when complete and removed otherwise. The ".part" file is locked while it is written,
// so a second writer of the same target either fails at once or waits for its turn, never writing into
// the same file.
#pragma once

#include <string>

#include "support/expected.hpp"
#include "support/io/unique_fd.hpp"

namespace tamrik {

class PartFile {
public:
    // What a writer does when another writer holds the target's ".part" file.
    enum class Busy { Fail, Wait };

    // Creates or takes over "<target>.part" (0666 before umask), emptied. Fails with the system's text, or
    // (Busy::Fail) with a sentence naming the target when another writer holds it; Busy::Wait waits until
    // the other writer has renamed or removed its file and then starts a fresh one.
    static Result<PartFile> create(const std::string& target, Busy busy = Busy::Fail);
    // Removes a ".part" file left behind by an earlier crash, unless a writer holds it now.
    static void discard_stale(const std::string& target);

    PartFile(PartFile&&) = default;
    PartFile& operator=(PartFile&&) = default;
    ~PartFile();

    int fd() const { return fd_.get(); }
    const std::string& path() const { return path_; }
    // Moves the complete file onto the target and closes it.
    Status commit();
    // Closes the file and leaves it where it is (after a failed commit, a complete file worth keeping).
    void leave_in_place() { fd_.close(); }

private:
    PartFile(std::string target, std::string path, UniqueFd fd)
        : target_(std::move(target)), path_(std::move(path)), fd_(std::move(fd)) {}

    std::string target_;
    std::string path_;
    UniqueFd fd_;
};

}  // namespace tamrik
