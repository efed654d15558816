#include "support/io/write_back.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/io/unique_fd.hpp"

namespace tamrik {

struct WriteBack::Watched {
    explicit Watched(UniqueFd own) : fd(std::move(own)) {}
    const UniqueFd fd;                // the watcher's own descriptor of the file
    std::atomic<bool> stopped{false};
    std::uint64_t started = 0;        // the file's bytes handed to the disk so far; the watcher's only
};

namespace {

// Written bytes go to the disk in whole steps of this size: large enough that a step is one efficient
// write, small enough that the final flush finds at most a few steps left.
constexpr std::uint64_t kStep = std::uint64_t{8} << 20;
// How often the watcher looks at the files while there are any.
constexpr std::chrono::milliseconds kPeriod{50};

std::atomic<std::uint64_t> starts{0};

class Watcher {
public:
    static Watcher& get() {
        static Watcher watcher;
        return watcher;
    }

    // False when the watcher has no thread and the system refuses one: the file is not watched then, and
    // is only flushed at its end. The next file asks for the thread again.
    bool add(std::shared_ptr<WriteBack::Watched> file) {
        {
            std::lock_guard lock(mutex_);
            if (!thread_.joinable()) {
                try {
                    thread_ = std::thread([this] { run(); });
                } catch (const std::system_error&) {
                    return false;
                }
            }
            files_.push_back(std::move(file));
        }
        woken_.notify_one();
        return true;
    }

    ~Watcher() {
        {
            std::lock_guard lock(mutex_);
            ending_ = true;
        }
        woken_.notify_one();
        if (thread_.joinable()) thread_.join();
    }

private:
    Watcher() = default;

    void run() {
        std::unique_lock lock(mutex_);
        while (!ending_) {
            if (files_.empty()) woken_.wait(lock);
            else woken_.wait_for(lock, kPeriod);
            // The files are looked at without the lock: a writer that starts or stops never waits for a
            // look at another file. The copy also keeps the stopped files until the lock is let go.
            auto files = files_;
            std::erase_if(files_, [](const auto& file) { return file->stopped.load(); });
            lock.unlock();
            for (const auto& file : files)
                if (!file->stopped.load()) look_at(*file);
            files.clear();  // the last holder of a stopped file closes it here
            lock.lock();
        }
    }

    static void look_at(WriteBack::Watched& file) {
        struct stat status {};
        if (::fstat(file.fd.get(), &status) != 0 || status.st_size < 0) return;
        const auto written = static_cast<std::uint64_t>(status.st_size);
        // The range ends on a step: the page the writer is filling is not put under write while it fills.
        const std::uint64_t end = written - written % kStep;
        if (end <= file.started) return;
        if (::sync_file_range(file.fd.get(), static_cast<off_t>(file.started), static_cast<off_t>(end - file.started),
                              SYNC_FILE_RANGE_WRITE) != 0)
            return;
        file.started = end;
        starts.fetch_add(1, std::memory_order_relaxed);
    }

    std::mutex mutex_;
    std::condition_variable woken_;
    std::vector<std::shared_ptr<WriteBack::Watched>> files_;
    bool ending_ = false;
    std::thread thread_;
};

}  // namespace

WriteBack WriteBack::watch(int fd) {
    // A new open file of the same file: the writer's lock and offset stay the writer's alone.
    UniqueFd own(::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
    if (!own) return {};
    auto watched = std::make_shared<Watched>(std::move(own));
    if (!Watcher::get().add(watched)) return {};
    return WriteBack(std::move(watched));
}

WriteBack& WriteBack::operator=(WriteBack&& other) noexcept {
    if (this != &other) {
        stop();
        watched_ = std::move(other.watched_);
    }
    return *this;
}

void WriteBack::stop() {
    if (watched_) watched_->stopped = true;
    watched_.reset();
}

namespace testing {
std::uint64_t write_back_starts() { return starts.load(); }
}  // namespace testing

}  // namespace tamrik
