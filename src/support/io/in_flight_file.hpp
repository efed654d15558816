// The side files of the process's writes in flight (a result's ".part", the secrets file's new copy, the
// input a converter reads), each known to the exit from before it exists until it is moved onto its
// target or gone. The exit waits a short while for them, then cancels those still in flight: it removes
// their files and no cancelled write moves its file onto a target any more, so that after end_all no side
// file of this process is left and no target changes.
//
// A write into a file itself (one that cannot go through a side file) cannot be undone once begun: the
// exit refuses those not yet begun and waits for those in flight to finish, however long they take.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "support/expected.hpp"

namespace tamrik {

class InFlightFile {
public:
    // What a write refused or cancelled by the exit fails with.
    static constexpr std::string_view kExitingText = "The application is exiting: the file is not written";

    // A write of a side file at `path`; none once end_all has begun.
    static std::unique_ptr<InFlightFile> begin(std::string path);
    // A write into the file at `path` itself, over when this goes; none once end_all has begun.
    static std::unique_ptr<InFlightFile> begin_in_place(std::string path);
    // The process is ending: nothing begins from now on; the writes in flight get up to `grace` to finish,
    // and those of side files still running then are cancelled, their files removed. Then the writes in
    // place still running are waited for, without a limit. The number cancelled.
    static std::size_t end_all(std::chrono::milliseconds grace);

    InFlightFile(std::string path, bool in_place) : path_(std::move(path)), in_place_(in_place) {}
    InFlightFile(const InFlightFile&) = delete;
    InFlightFile& operator=(const InFlightFile&) = delete;
    ~InFlightFile();

    // Creates the file with `open` (true when the file at the path is now this write's) under the
    // registry's lock, so that end_all sees either no file or this write's; false, with nothing created,
    // once the write is cancelled.
    bool create(const std::function<bool()>& open);
    // Runs the move onto the target unless the write was cancelled; once moved, the write is over.
    Status move_unless_cancelled(const std::function<Status()>& move);
    // Removes the file, unless the exit has removed it already; the write is over.
    void remove();
    bool cancelled();

private:
    struct Registry;
    static Registry& registry();
    static std::unique_ptr<InFlightFile> begin(std::string path, bool in_place);
    void leave();  // with the registry's lock held

    const std::string path_;
    const bool in_place_;
    bool created_ = false;    // under the registry's lock
    bool cancelled_ = false;  // under the registry's lock
};

}  // namespace tamrik
