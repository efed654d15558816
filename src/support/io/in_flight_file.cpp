/*
 * Keeps one process-wide set of the writes under way, so that the exit can wait for them or cancel
 * them. A side file's write goes through begin, create and then move_unless_cancelled or remove,
 * and the destructor takes out whatever is still listed. One mutex guards the set, the ending flag
 * and the flags of each write. The callbacks run with it held, so they must not call back into
 * this class: the mutex is not recursive.
 */
#include "support/io/in_flight_file.hpp"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <unordered_set>

namespace tamrik {

struct InFlightFile::Registry {
    std::mutex mutex;
    std::condition_variable none_left;
    // Pointers without ownership; the destructor erases its own, so none dangles.
    std::unordered_set<InFlightFile*> writes;
    bool ending = false;
};

InFlightFile::Registry& InFlightFile::registry() {
    static Registry all;
    return all;
}

std::unique_ptr<InFlightFile> InFlightFile::begin(std::string path) { return begin(std::move(path), false); }

std::unique_ptr<InFlightFile> InFlightFile::begin_in_place(std::string path) { return begin(std::move(path), true); }

std::unique_ptr<InFlightFile> InFlightFile::begin(std::string path, bool in_place) {
    auto& all = registry();
    const std::lock_guard lock(all.mutex);
    if (all.ending) return nullptr;
    auto write = std::make_unique<InFlightFile>(std::move(path), in_place);
    all.writes.insert(write.get());
    return write;
}

InFlightFile::~InFlightFile() {
    const std::lock_guard lock(registry().mutex);
    leave();
}

void InFlightFile::leave() {
    auto& all = registry();
    // Every end is told: the exit may be waiting for the writes in place only.
    if (all.writes.erase(this) != 0) all.none_left.notify_all();
}

bool InFlightFile::create(const std::function<bool()>& open) {
    const std::lock_guard lock(registry().mutex);
    if (cancelled_) return false;
    created_ = open();
    return true;
}

Status InFlightFile::move_unless_cancelled(const std::function<Status()>& move) {
    const std::lock_guard lock(registry().mutex);
    if (cancelled_) return Failure{std::string(kExitingText)};
    Status failed = move();
    // A failed move stays listed, so that remove or the exit can still delete the file.
    if (!failed) leave();
    return failed;
}

void InFlightFile::remove() {
    const std::lock_guard lock(registry().mutex);
    // After a cancel the exit has already unlinked the path, and the name may belong to another
    // file by now.
    if (created_ && !cancelled_) ::unlink(path_.c_str());
    created_ = false;
    leave();
}

bool InFlightFile::cancelled() {
    const std::lock_guard lock(registry().mutex);
    return cancelled_;
}

std::size_t InFlightFile::end_all(std::chrono::milliseconds grace) {
    auto& all = registry();
    std::unique_lock lock(all.mutex);
    all.ending = true;
    all.none_left.wait_for(lock, grace, [&] { return all.writes.empty(); });
    std::size_t cancelled = 0;
    for (InFlightFile* write : all.writes) {
        // Left uncancelled and uncounted; the last wait is for these.
        if (write->in_place_) continue;
        write->cancelled_ = true;
        if (write->created_) ::unlink(write->path_.c_str());
        ++cancelled;
    }
    // Cut short, a write into the file itself would leave it neither old nor new.
    all.none_left.wait(lock, [&] {
        return std::none_of(all.writes.begin(), all.writes.end(), [](const InFlightFile* write) { return write->in_place_; });
    });
    return cancelled;
}

}  // namespace tamrik
