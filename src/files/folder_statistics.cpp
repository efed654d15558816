/*
 * Measures each direct subfolder of a base folder and answers with one record per subfolder, the
 * largest first; files lying directly in the base folder are not counted. The subfolders are split
 * into consecutive chunks, and each chunk gets a thread that walks its trees one after another. A
 * finished tree's totals go into a table shared under a mutex, which is read after the threads
 * have been joined. Subfolders that cannot be walked are logged and left out of the answer.
 */
#include "files/folder_statistics.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/logging.hpp"
#include "support/io/dir_reader.hpp"
#include "support/io/file_system.hpp"
#include "support/io/os_error.hpp"
#include "support/io/unique_fd.hpp"
#include "support/text/utf8.hpp"
#include "support/threads/available_cpus.hpp"

namespace tamrik::file_service {
namespace {

// Worker threads per usable CPU: walking is mostly waiting on the file system.
constexpr std::size_t kWorkersPerCpu = 2;
constexpr std::string_view kWorkerFailed = "Thread panicked: Any { .. }";

std::shared_ptr<spdlog::logger> logger() {
    static const auto log = logging::target("file_service");
    return log;
}

// dir_count leaves out the folder itself, and depth is the deepest level reached, with the walk's
// top folder at its starting depth. Without a readable file, newest stays at zero, the Unix epoch.
struct DirStats {
    std::uint64_t total_size = 0;
    std::uint64_t file_count = 0;
    std::uint64_t dir_count = 0;
    std::uint64_t largest_file = 0;
    timespec newest{0, 0};
    std::uint32_t depth = 0;
};

bool newer(const timespec& a, const timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// Sums add up and maxima are compared. The child itself was already counted when its parent was
// listed, and its depth is measured from the top of the walk, so neither needs a 1 added here.
void add_child(DirStats& totals, const DirStats& c) {
    totals.total_size += c.total_size;
    totals.file_count += c.file_count;
    totals.dir_count += c.dir_count;
    totals.largest_file = std::max(totals.largest_file, c.largest_file);
    if (newer(c.newest, totals.newest)) totals.newest = c.newest;
    totals.depth = std::max(totals.depth, c.depth);
}

// One folder of the walk: its own totals so far and the subfolders still to walk. Its listing is read
// whole and closed before any subfolder is entered.
struct Level {
    DirStats totals;
    std::vector<std::string> subfolders;
    std::size_t next = 0;
    dev_t device = 0;
    ino_t inode = 0;
    std::size_t path_length = 0;  // of the folder's path text
};

// Lists the folder open at `fd` (kept open): files are counted, subfolders counted and noted.
Result<Level> list_level(int fd, std::uint32_t depth) {
    struct stat self {};
    if (::fstat(fd, &self) != 0) return Failure{last_os_error_text()};
    // The reader takes ownership of the descriptor it is given, so it gets a duplicate; the caller
    // still needs fd to open subfolders relative to it.
    fs::DirReader dir(UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)));
    if (!dir.is_open()) return *dir.error();
    Level level;
    level.totals.depth = depth;
    level.device = self.st_dev;
    level.inode = self.st_ino;
    // An entry that cannot be read ends the listing as its end does; what was counted stays.
    while (const dirent* entry = dir.next()) {
        auto type = fs::entry_type(dir.fd(), entry);
        if (!type) continue;
        if (*type == DT_REG) {
            // Counted before fstatat, so a file whose details cannot be read still counts but adds
            // no size.
            ++level.totals.file_count;
            struct stat st;
            if (::fstatat(dir.fd(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            auto size = static_cast<std::uint64_t>(st.st_size);
            level.totals.total_size += size;
            level.totals.largest_file = std::max(level.totals.largest_file, size);
            if (newer(st.st_mtim, level.totals.newest)) level.totals.newest = st.st_mtim;
        } else if (*type == DT_DIR) {
            ++level.totals.dir_count;
            level.subfolders.emplace_back(entry->d_name);
        }
    }
    return level;
}

// Opens the folder above the one open at `fd` again, making sure it is the folder the walk came from.
UniqueFd reopen_parent(int fd, const Level& parent, const std::string& parent_path) {
    auto is_parent = [&](const UniqueFd& candidate) {
        struct stat st {};
        return candidate && ::fstat(candidate.get(), &st) == 0 && st.st_dev == parent.device && st.st_ino == parent.inode;
    };
    // If the folder was moved during the walk, ".." leads elsewhere. Device and inode numbers
    // reveal that, and the path text is tried next; an empty descriptor means that neither led
    // back.
    UniqueFd up(::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (is_parent(up)) return up;
    UniqueFd by_path(::open(parent_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (is_parent(by_path)) return by_path;
    return UniqueFd();
}

// The totals of one folder's tree. Only the folder being listed is open, so a tree of any depth is walked
// whatever the open-file limit: the walk climbs back through "..", checked to be the folder it left.
// `path` is the folder's path text, for the warnings of folders that cannot be listed.
Result<DirStats> walk_folder(const std::string& top, std::uint32_t depth) {
    std::string path = top;
    UniqueFd here(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    auto first = here ? list_level(here.get(), depth) : Result<Level>(Failure{last_os_error_text()});
    if (!first) {
        logger()->warn("Cannot access directory {}: {}", utf8::lossy(path), first.error().text);
        return first.error();
    }
    std::vector<Level> stack;
    stack.push_back(std::move(*first));
    for (;;) {
        Level& level = stack.back();
        if (level.next < level.subfolders.size()) {
            // next moves on before the subfolder is opened, so one that fails is not tried again.
            // It remains in its parent's dir_count.
            const std::string& name = level.subfolders[level.next++];
            const std::size_t kept = path.size();
            path = fs::join(path, name);
            // O_NOFOLLOW makes the open fail if the subfolder has been replaced by a link since it
            // was listed, which keeps the walk inside the tree.
            UniqueFd child(::openat(here.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            // The stack holds the folders above the child: with a starting depth of 0, a child of
            // the top gets 1 and a grandchild 2.
            auto listed = child ? list_level(child.get(), static_cast<std::uint32_t>(depth + stack.size()))
                                : Result<Level>(Failure{last_os_error_text()});
            if (!listed) {
                logger()->warn("Cannot access directory {}: {}", utf8::lossy(path), listed.error().text);
                path.resize(kept);
                continue;
            }
            // This is the length before the child's name was joined on. For "b" under "/data/a" it
            // is 7, so cutting the path to it on leaving "b" gives "/data/a" again.
            listed->path_length = kept;
            here = std::move(child);
            // Growing the stack may move its elements, so level and name must not be used after
            // this line.
            stack.push_back(std::move(*listed));
            continue;
        }
        Level done = std::move(stack.back());
        stack.pop_back();
        if (stack.empty()) return done.totals;
        add_child(stack.back().totals, done.totals);
        path.resize(done.path_length);
        // The path has to be shortened first, because it is the fallback for finding the parent,
        // and here must still be the child's folder for ".." to work.
        here = reopen_parent(here.get(), stack.back(), path);
        if (!here) {
            const std::string moved = "the folder moved while it was being walked";
            logger()->warn("Cannot access directory {}: {}", utf8::lossy(path), moved);
            return Failure{moved};
        }
    }
}

// The call's shared result: subfolder path text -> (name, totals).
struct ResultTable {
    std::mutex mutex;
    // Paths that become the same text after utf8::lossy share a key, and the later result replaces
    // the earlier one.
    std::map<std::string, std::pair<std::string, DirStats>> entries;
};

void collect_folder_stats(const std::vector<std::string>& chunk, ResultTable& table) {
    for (const auto& path : chunk) {
        // The walk runs without the lock, which is held just for the insertion, so that workers do
        // not wait for one another's disk access.
        auto stats = walk_folder(path, 0);
        if (!stats) continue;
        auto name = fs::file_name(path);
        std::string key = utf8::lossy(path);
        std::string shown_name = utf8::lossy(name ? *name : std::string_view());
        std::lock_guard lock(table.mutex);
        table.entries.insert_or_assign(std::move(key), std::make_pair(std::move(shown_name), *stats));
    }
}

FolderStats to_record(const std::string& path, const std::string& name, const DirStats& s) {
    FolderStats out;
    out.name = name;
    out.path = path;
    out.size = s.total_size;
    out.file_count = s.file_count;
    out.dir_count = s.dir_count;
    out.last_modified = fs::whole_seconds_time(s.newest.tv_sec);
    // Whole-number division rounds down: 10 bytes in 3 files give 3. The test avoids dividing by
    // zero.
    out.avg_file_size = s.file_count == 0 ? 0 : s.total_size / s.file_count;
    out.largest_file_size = s.largest_file;
    out.depth = s.depth;
    out.is_dir = true;
    return out;
}

// The paths of the base folder's subfolders in listing order, or the listing's error.
Result<std::vector<std::string>> list_subfolders(const std::string& base) {
    fs::DirReader dir(base);
    std::vector<std::string> folders;
    while (const dirent* entry = dir.next()) {
        auto type = fs::entry_type(dir.fd(), entry);
        if (!type) return Failure{last_os_error_text()};
        if (*type == DT_DIR) folders.push_back(fs::join(base, entry->d_name));
    }
    if (dir.error()) return *dir.error();
    return folders;
}

}  // namespace

// Rounds up twice. With 10 subfolders and 4 CPUs the limit is 8, the chunk (10 + 7) / 8 = 2 and
// the workers (10 + 1) / 2 = 5, not 8. The early return keeps limit from being zero, and a CPU
// count of zero is taken as one.
WorkerPlan plan_workers(std::size_t subfolders, std::size_t cpus) {
    if (subfolders == 0) return {};
    std::size_t limit = std::min(subfolders, std::max<std::size_t>(cpus, 1) * kWorkersPerCpu);
    std::size_t chunk = (subfolders + limit - 1) / limit;
    return {chunk, (subfolders + chunk - 1) / chunk};
}

ApiResponse analyze_folder_statistics(const std::string& base_path) {
    return run_blocking([&]() -> ApiResponse {
        logger()->info("Analyzing folder statistics for: {}", base_path);
        struct stat st;
        // A NUL inside the path would end it early in c_str(), and stat would look at a different
        // path.
        if (fs::has_nul(base_path) || ::stat(base_path.c_str(), &st) != 0) return ApiResponse::failure("Path does not exist");
        if (!S_ISDIR(st.st_mode)) return ApiResponse::failure("Path is not a directory");

        auto listed = list_subfolders(base_path);
        if (!listed) {
            std::string text = "Error analyzing folder statistics: " + listed.error().text;
            logger()->error("{}", text);
            return ApiResponse::failure(std::move(text));
        }
        const std::vector<std::string>& folders = *listed;

        ResultTable table;
        const WorkerPlan plan = plan_workers(folders.size(), cpus::available());
        {
            struct Worker {
                std::thread thread;
                bool failed = false;
            };
            // Sized once and not resized, because the threads hold references to the failed flags
            // inside it.
            std::vector<Worker> workers(plan.workers);
            std::string start_error;
            std::size_t started = 0;
            for (; started < plan.workers; ++started) {
                auto first = folders.begin() + static_cast<std::ptrdiff_t>(started * plan.chunk_size);
                // The last chunk may be short: 9 folders in chunks of 2 give the fifth worker just
                // the range from 8 to 9.
                auto last = folders.begin() + static_cast<std::ptrdiff_t>(std::min(folders.size(), (started + 1) * plan.chunk_size));
                std::vector<std::string> chunk(first, last);
                bool& failed = workers[started].failed;
                try {
                    workers[started].thread = std::thread([chunk = std::move(chunk), &table, &failed] {
                        try {
                            collect_folder_stats(chunk, table);
                        } catch (...) {
                            // An exception leaving a thread's function would end the program. The
                            // flag needs no lock, as it is read after join().
                            failed = true;
                        }
                    });
                } catch (const std::system_error& e) {
                    // The break skips the increment, so started counts the threads that run. Those
                    // must still be joined, since destroying a joinable std::thread ends the
                    // program.
                    start_error = e.what();
                    break;
                }
            }
            for (std::size_t i = 0; i < started; ++i) {
                workers[i].thread.join();
                // A failed worker does not fail the call; the results it stored before failing are
                // kept.
                if (workers[i].failed) logger()->warn("{}", kWorkerFailed);
            }
            if (!start_error.empty()) return ApiResponse::failure("Task error: " + start_error);
        }

        std::vector<FolderStats> records;
        {
            std::lock_guard lock(table.mutex);
            records.reserve(table.entries.size());
            for (const auto& [path, entry] : table.entries) records.push_back(to_record(path, entry.first, entry.second));
            // The map delivers records in path order, and the stable sort keeps that order among
            // equal sizes.
            std::stable_sort(records.begin(), records.end(),
                             [](const FolderStats& a, const FolderStats& b) { return a.size > b.size; });
        }
        logger()->info("Analyzed statistics for {} folders", records.size());
        return ApiResponse::success_with(records);
    });
}

}  // namespace tamrik::file_service
