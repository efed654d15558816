/*
 * Opens, reads, writes, copies and removes files through POSIX calls and hands errors back as text
 * in a Result or Status. Content is reached through descriptors opened without blocking, whose
 * kind is checked before they are made blocking again. Reads into memory are held to a limit
 * twice: by the size the file reports and by the bytes that really arrive. The path helpers work
 * on text alone; create_dir_all climbs with parent, and sync_folder_after_rename finds the folder
 * to flush with it. The read limit and the folder-sync report are the only state kept between
 * calls, both atomic.
 */
#include "support/io/file_system.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <vector>

#include <fmt/format.h>

#include "support/io/dir_reader.hpp"
#include "support/io/fd_io.hpp"
#include "support/io/folder_sync_report.hpp"
#include "support/io/os_error.hpp"
#include "support/io/unique_fd.hpp"
#include "support/memory/huge_pages.hpp"

namespace tamrik::fs {
namespace {

// The last second of year 262143, the end of the calendar range dates are written in.
constexpr std::int64_t kLastCalendarSecond = 8210266876799;
// 1 MiB: the buffer size of the fallback copy and the most asked of one copy_file_range call, so
// larger files take several rounds.
constexpr std::size_t kCopyChunk = 1 << 20;

// Describes the last system error, so it belongs directly after the failing call, before another
// call can change errno.
Failure errno_text() { return Failure{last_os_error_text()}; }

// Copies through a buffer, for file systems where the kernel cannot copy between the two files itself.
Result<std::uint64_t> copy_by_buffer(int in, int out, std::uint64_t done) {
    std::vector<char> buffer(kCopyChunk);
    for (;;) {
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno_text();
        }
        if (n == 0) return done;
        if (auto error = write_all(out, std::string_view(buffer.data(), static_cast<std::size_t>(n))))
            return std::move(*error);
        done += static_cast<std::uint64_t>(n);
    }
}

// Passing null offsets makes the kernel use and advance the positions of both descriptors, so each
// round goes on where the last one stopped and a short copy needs no arithmetic.
Result<std::uint64_t> copy_contents(int in, int out) {
    std::uint64_t done = 0;
    for (;;) {
        ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kCopyChunk, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // The buffer takes over only while nothing has been copied: both positions are then
            // still at the start. The same errors after a first chunk count as real failures.
            if (done == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                              errno == EPERM || errno == EBADF))
                return copy_by_buffer(in, out, done);
            return errno_text();
        }
        if (n == 0) return done;
        done += static_cast<std::uint64_t>(n);
    }
}

// Empties the folder open at `fd` (taken over), one descriptor per nesting level.
Status remove_contents(UniqueFd fd) {
    DirReader dir(std::move(fd));
    if (!dir.is_open()) return dir.error();
    while (const dirent* entry = dir.next()) {
        if (entry_type(dir.fd(), entry) == DT_DIR) {
            // Opened relative to the parent's descriptor, so renaming a folder higher up cannot
            // lead the removal elsewhere. O_NOFOLLOW makes the open fail if the entry has become a
            // link since its type was looked up.
            UniqueFd child(::openat(dir.fd(), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!child) {
                // An entry that has vanished meanwhile is what the removal wanted, so ENOENT is no
                // failure here or at the unlinks below.
                if (errno == ENOENT) continue;
                return errno_text();
            }
            if (auto error = remove_contents(std::move(child))) return error;
            // AT_REMOVEDIR takes only an empty folder, which is why the child's contents go first.
            if (::unlinkat(dir.fd(), entry->d_name, AT_REMOVEDIR) != 0 && errno != ENOENT) return errno_text();
        } else if (::unlinkat(dir.fd(), entry->d_name, 0) != 0 && errno != ENOENT) {
            return errno_text();
        }
    }
    return dir.error();
}

}  // namespace

Status write_all(int fd, std::string_view bytes) {
    // kNoByteWritten is not passed on as an error number; it becomes EIO, so that the failure
    // still has a system text.
    if (int error = fd_io::write_all(fd, bytes.data(), bytes.size()))
        return Failure{os_error_text(error == fd_io::kNoByteWritten ? EIO : error)};
    return std::nullopt;
}


// System calls take the path as a C string and would stop at the NUL: "a\0b" would act on the file
// "a". Functions here that pass a path on to them test for this first.
bool has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

std::optional<std::string_view> special_kind(mode_t mode) {
    if (S_ISFIFO(mode)) return "a named pipe (FIFO)";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    return std::nullopt;
}

std::string special_file_text(std::string_view kind, bool writing) {
    return "not a regular file: " + std::string(kind) + (writing ? " is never written" : " is never read");
}

namespace {

// The refusal of what an open descriptor turned out to be, or none for a regular file; the descriptor is
// made blocking again for a regular file (O_NONBLOCK only kept the open from waiting on a pipe).
Status check_regular(int fd, bool writing) {
    // Asks the descriptor and not the path, so the answer holds for the very file that will be
    // used, even if the path is replaced meanwhile.
    struct stat st;
    if (::fstat(fd, &st) != 0) return errno_text();
    // Opening a folder with O_RDONLY succeeds, so it has to be refused here and not by the open.
    if (S_ISDIR(st.st_mode)) return Failure{os_error_text(EISDIR)};
    if (auto kind = special_kind(st.st_mode)) return Failure{special_file_text(*kind, writing)};
    // The flags are read first and written back without O_NONBLOCK alone, since F_SETFL replaces
    // the whole set of status flags.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return errno_text();
    return std::nullopt;
}

}  // namespace

Status check_write_target(const std::string& path) {
    struct stat st;
    // Every failure of stat passes, not just a missing file; in open_regular_for_writing the open
    // that follows reports what is wrong.
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    if (S_ISDIR(st.st_mode)) return Failure{os_error_text(EISDIR)};
    if (auto kind = special_kind(st.st_mode)) return Failure{special_file_text(*kind, true)};
    return std::nullopt;
}

Result<UniqueFd> open_regular_for_reading(const std::string& path) {
    if (has_nul(path)) return Failure{std::string(kNulInPath)};
    // O_NONBLOCK lets the open of a pipe without a writer return at once, and O_NOCTTY keeps a
    // terminal from becoming the controlling one; check_regular then refuses both.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return errno_text();
    if (auto refused = check_regular(fd.get(), false)) return *refused;
    return fd;
}

Result<UniqueFd> open_regular_for_writing(const std::string& path, mode_t mode, bool truncate) {
    if (has_nul(path)) return Failure{std::string(kNulInPath)};
    // Looked at first: opening a pipe for writing without a reader fails (or, blocking, waits for ever).
    if (auto refused = check_write_target(path)) return *refused;
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode));
    if (!fd) return errno_text();
    // Checked again on the descriptor, because the path may have changed between the look above
    // and the open.
    if (auto refused = check_regular(fd.get(), true)) return *refused;
    // Not done with O_TRUNC in the open, so that nothing is cut before the kind is known.
    if (truncate && ::ftruncate(fd.get(), 0) != 0) return errno_text();
    return fd;
}

// Walks the pieces between slashes and keeps the last that counts: "a/b/./" gives "b", and "a/.."
// gives none. The result points into `path` and must not outlive its text.
std::optional<std::string_view> file_name(std::string_view path) {
    std::optional<std::string_view> last;
    std::size_t start = 0;
    // A start equal to the size is still valid and yields an empty piece; the next start is size +
    // 1, which ends the loop.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view piece = path.substr(start, end - start);
        if (!piece.empty() && piece != ".") last = piece;
        start = end + 1;
    }
    if (!last || *last == "..") return std::nullopt;
    return last;
}

std::optional<std::string_view> extension(std::string_view path) {
    auto name = file_name(path);
    if (!name) return std::nullopt;
    std::size_t dot = name->rfind('.');
    // A dot at position 0 marks a hidden name and no extension: ".profile" has none, while
    // "a.tar.gz" gives "gz".
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name->substr(dot + 1);
}

std::optional<std::string> parent(std::string_view path) {
    std::string_view s = path;
    // Trailing slashes and "/." can alternate, so both are stripped until neither is left:
    // "a/b/./" becomes "a/b/.", then "a/b", whose parent is "a".
    for (;;) {
        while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
        if (s.size() >= 2 && s.substr(s.size() - 2) == "/.") {
            s.remove_suffix(2);
            // "/." is the root itself; left empty, it would look like an empty path.
            if (s.empty()) s = "/";
            continue;
        }
        break;
    }
    if (s.empty() || s == "/") return std::nullopt;
    std::size_t slash = s.rfind('/');
    if (slash == std::string_view::npos) return std::string();
    std::string_view p = s.substr(0, slash);
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    // Only the slash before the name was there, as in "/b", so the parent is the root and not the
    // empty text that stands for a bare name.
    if (p.empty()) return std::string("/");
    return std::string(p);
}

std::string join(std::string_view folder, std::string_view name) {
    std::string out(folder);
    // An empty folder adds no slash, so a relative name stays relative and does not turn into a
    // path from the root.
    if (!out.empty() && out.back() != '/') out += '/';
    out += name;
    return out;
}

namespace {

std::atomic<std::uint64_t> largest_read_in_force{kLargestRead};

std::string bytes_text(std::uint64_t bytes) {
    // Only exact multiples are shortened, so the text never rounds: 1610612736 is shown as "1536
    // MiB" and 1500 as "1500 bytes".
    if (bytes >= (1u << 30) && bytes % (1u << 30) == 0) return fmt::format("{} GiB", bytes >> 30);
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
    return fmt::format("{} bytes", bytes);
}

}  // namespace

// Relaxed order is enough, as the limit stands alone and no other data is published with it.
std::uint64_t largest_read() { return largest_read_in_force.load(std::memory_order_relaxed); }

Status check_whole_read(std::uint64_t reported, std::uint64_t read) {
    const std::uint64_t limit = largest_read();
    if (reported == 0) return check_streamed_read(reported, read);
    // The larger of the two counts, so a file that grows while it is read is caught as well. A
    // file of exactly the limit passes.
    if (std::max(reported, read) <= limit) return std::nullopt;
    return Failure{fmt::format("the file holds {} bytes, more than the {} a file may hold to be read whole",
                               std::max(reported, read), bytes_text(limit))};
}

Status check_streamed_read(std::uint64_t reported, std::uint64_t read) {
    const std::uint64_t limit = largest_read();
    if (reported != 0 || read <= limit) return std::nullopt;
    return Failure{fmt::format("the file reports no size and gave more than {}, the most read of such a file "
                               "(it may never end)",
                               bytes_text(limit))};
}

namespace testing {
void set_largest_read(std::uint64_t bytes) { largest_read_in_force = bytes == 0 ? kLargestRead : bytes; }
}  // namespace testing

Result<std::string> read_file(const std::string& path) {
    auto opened = open_regular_for_reading(path);
    if (!opened) return opened.error();
    return read_open_file(opened->get());
}

Result<std::string> read_open_file(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return errno_text();
    // This is the size of the whole file even when the descriptor stands further in, so the
    // refusal goes by the whole file and the buffer may exceed what is left.
    const auto reported = static_cast<std::uint64_t>(st.st_size);
    if (auto refused = check_whole_read(reported, 0)) return *refused;
    // One byte more than the size, so the end shows with one read more and no growth of the buffer; and
    // never more than one byte past the limit, which is how a read past it shows.
    const auto most = static_cast<std::size_t>(largest_read() + 1);
    std::string bytes;
    memory::reserve_large(bytes, static_cast<std::size_t>(reported) + 1);
    bytes.resize(static_cast<std::size_t>(reported) + 1);
    std::size_t filled = 0;
    for (;;) {
        if (auto refused = check_whole_read(reported, filled)) return *refused;
        // Reached when the file gives more than it reported. With a reported size of 0 the buffer
        // goes from 1 byte to 4098, then 12292, and so on up to `most`.
        if (filled == bytes.size()) bytes.resize(std::min(bytes.size() * 2 + 4096, most));
        ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno_text();
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    // Drops the part of the buffer that was never filled, the spare byte included.
    bytes.resize(filled);
    return bytes;
}

Result<std::uint64_t> read_file_pieces(const std::string& path, std::size_t piece,
                                       const std::function<void(std::uint64_t)>& consume_size,
                                       const std::function<void(std::string_view)>& consume) {
    auto opened = open_regular_for_reading(path);
    if (!opened) return opened.error();
    const UniqueFd fd = std::move(*opened);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return errno_text();
    const auto reported = static_cast<std::uint64_t>(st.st_size);
    if (auto refused = check_whole_read(reported, 0)) return *refused;
    // Comes after the size check, so a file refused for its reported size never reaches the
    // callback. The value may be 0 for a file that does give bytes.
    consume_size(reported);
    std::vector<char> buffer(piece);
    std::uint64_t total = 0;
    for (bool end = false; !end;) {
        // Checked between pieces, so `consume` may already have received some when the read is
        // refused.
        if (auto refused = check_whole_read(reported, total)) return *refused;
        std::size_t filled = 0;
        // Fills up after short reads, so that only the last piece can be shorter. With `piece` 4,
        // a file of 10 bytes gives 4, 4 and 2; one of 8 gives 4 and 4, then an empty round that is
        // not handed on.
        while (filled < piece) {
            ssize_t n = ::read(fd.get(), buffer.data() + filled, piece - filled);
            if (n < 0) {
                if (errno == EINTR) continue;
                return errno_text();
            }
            if (n == 0) {
                end = true;
                break;
            }
            filled += static_cast<std::size_t>(n);
        }
        // The view is good only during the call, as the next round overwrites the buffer.
        if (filled > 0) consume(std::string_view(buffer.data(), filled));
        total += filled;
    }
    return total;
}

Status write_file(const std::string& path, std::string_view bytes) {
    auto fd = open_regular_for_writing(path, 0666, true);
    if (!fd) return fd.error();
    return write_all(fd->get(), bytes);
}

Status create_dir_all(const std::string& path) {
    // The parent of a bare name is empty and means the current folder, so the climb ends here with
    // success.
    if (path.empty()) return std::nullopt;
    if (has_nul(path)) return Failure{std::string(kNulInPath)};
    if (::mkdir(path.c_str(), 0777) == 0) return std::nullopt;
    // Climbs only when an ancestor is missing: for "a/b/c" with just "a" there, the call for "a/b"
    // makes that folder and the mkdir below then makes "c".
    if (errno == ENOENT) {
        auto up = parent(path);
        if (!up) return errno_text();
        if (auto error = create_dir_all(*up)) return error;
        if (::mkdir(path.c_str(), 0777) == 0) return std::nullopt;
    }
    // Kept because the stat in is_dir may overwrite errno.
    int saved = errno;
    // Covers a folder that was there before, one made by another process in the meantime, and a
    // link to a folder. A file of that name fails with the error of mkdir.
    if (is_dir(path)) return std::nullopt;
    return Failure{os_error_text(saved)};
}

Result<std::uint64_t> copy_file(const std::string& source, const std::string& destination) {
    if (has_nul(source) || has_nul(destination)) return Failure{std::string(kNulInPath)};
    // Not blocking: a pipe as the source would wait for a writer.
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!in) return errno_text();
    struct stat from;
    if (::fstat(in.get(), &from) != 0) return errno_text();
    // Comes before check_regular, so folders, pipes and devices all get the one fixed sentence;
    // the check below is then needed to make the descriptor blocking again.
    if (!S_ISREG(from.st_mode)) return Failure{std::string(kNotRegularSource)};
    if (auto failed = check_regular(in.get(), false)) return *failed;
    const mode_t mode = from.st_mode & 07777;
    // Opened without truncation first: the destination may be the source itself (the same path, a link
    // to it or a hard link), and truncating it then would destroy the data about to be copied.
    auto opened = open_regular_for_writing(destination, mode, false);
    if (!opened) return opened.error();
    const UniqueFd out = std::move(*opened);
    struct stat to;
    if (::fstat(out.get(), &to) != 0) return errno_text();
    // Device and inode together identify a file whatever path led to it, which a comparison of the
    // paths could not do.
    if (to.st_dev == from.st_dev && to.st_ino == from.st_ino) return Failure{std::string(kSameFile)};
    if (::ftruncate(out.get(), 0) != 0) return errno_text();
    auto copied = copy_contents(in.get(), out.get());
    if (!copied) return copied;
    // The mode given to the open counts only for a new file and is cut by the umask. It is set
    // after the copy because writing can clear the set-user-ID and set-group-ID bits.
    if (::fchmod(out.get(), mode) != 0) return errno_text();
    return copied;
}

Status remove_file(const std::string& path) {
    if (has_nul(path)) return Failure{std::string(kNulInPath)};
    if (::unlink(path.c_str()) != 0) return errno_text();
    return std::nullopt;
}

Status remove_tree(const std::string& path) {
    if (has_nul(path)) return Failure{std::string(kNulInPath)};
    struct stat st;
    // lstat looks at a link itself, so a link to a folder goes to remove_file and its target stays
    // untouched.
    if (::lstat(path.c_str(), &st) != 0) return errno_text();
    if (!S_ISDIR(st.st_mode)) return remove_file(path);
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return errno_text();
    if (auto error = remove_contents(std::move(fd))) return error;
    if (::rmdir(path.c_str()) != 0) return errno_text();
    return std::nullopt;
}

Status rename(const std::string& source, const std::string& destination) {
    if (has_nul(source) || has_nul(destination)) return Failure{std::string(kNulInPath)};
    // The leading :: picks the system's function; without it the name would find this one and call
    // itself.
    if (::rename(source.c_str(), destination.c_str()) != 0) return errno_text();
    return std::nullopt;
}

namespace {
// What a folder answers when it cannot be opened for, or does not take, a flush. SQLite ignores these as well.
bool folder_refuses_sync(int error) {
    // EACCES is among them because a rename needs write and search permission on the folder, while
    // opening it for the flush needs read permission.
    return error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP || error == EROFS || error == EBADF ||
           error == EACCES || error == EPERM;
}
}  // namespace

void sync_folder_after_rename(const std::string& path) {
    const std::string parent_folder = parent(path).value_or("/");
    // An empty parent means a bare name, which lies in the current folder; open would fail on an
    // empty path.
    const std::string folder = parent_folder.empty() ? "." : parent_folder;
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd && ::fsync(fd.get()) == 0) return;
    // Holds the error of whichever step failed: the open when there is no descriptor, otherwise
    // the fsync.
    const int error = errno;
    if (folder_refuses_sync(error)) return;
    report_folder_sync_failure(fmt::format("The folder \"{}\" could not be flushed after a file was replaced in it: {}",
                                           folder, os_error_text(error)));
}

namespace {
std::atomic<FolderSyncReport> folder_sync_report{nullptr};
}  // namespace

void set_folder_sync_report(FolderSyncReport report) { folder_sync_report.store(report); }

void report_folder_sync_failure(std::string_view text) {
    // Loaded once, so the pointer tested is the pointer called even if another thread sets a new
    // one in between.
    if (const auto report = folder_sync_report.load()) report(text);
}

bool is_dir(const std::string& path) {
    if (has_nul(path)) return false;
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

UtcTime whole_seconds_time(std::int64_t seconds) {
    if (seconds < 0) return {0, 0};
    // The last calendar second itself is still kept; only later ones are replaced by the current
    // time.
    if (seconds > kLastCalendarSecond) return {UtcTime::now().seconds, 0};
    return {seconds, 0};
}

// The fraction is dropped. Half a second before 1970 is stored as second -1 plus nanoseconds, so
// it becomes the epoch.
UtcTime modified_time(const struct stat& status) { return whole_seconds_time(status.st_mtim.tv_sec); }

}  // namespace tamrik::fs
