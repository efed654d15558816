#include "support/io/in_flight_file.hpp"

#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <unordered_set>

namespace tamrik {

struct InFlightFile::Registry {
    std::mutex mutex;
    std::condition_variable none_left;
    std::unordered_set<InFlightFile*> writes;
    bool ending = false;
};

InFlightFile::Registry& InFlightFile::registry() {
    static Registry all;
    return all;
}

std::unique_ptr<InFlightFile> InFlightFile::begin(std::string path) {
    auto& all = registry();
    const std::lock_guard lock(all.mutex);
    if (all.ending) return nullptr;
    auto write = std::make_unique<InFlightFile>(std::move(path));
    all.writes.insert(write.get());
    return write;
}

InFlightFile::~InFlightFile() {
    const std::lock_guard lock(registry().mutex);
    leave();
}

void InFlightFile::leave() {
    auto& all = registry();
    if (all.writes.erase(this) != 0 && all.writes.empty()) all.none_left.notify_all();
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
    if (!failed) leave();
    return failed;
}

void InFlightFile::remove() {
    const std::lock_guard lock(registry().mutex);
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
    for (InFlightFile* write : all.writes) {
        write->cancelled_ = true;
        if (write->created_) ::unlink(write->path_.c_str());
    }
    return all.writes.size();
}

}  // namespace tamrik
