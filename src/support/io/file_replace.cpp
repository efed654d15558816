#include "support/io/file_replace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <utility>

#include "support/io/extended_attributes.hpp"
#include "support/io/file_system.hpp"
#include "support/io/in_flight_file.hpp"
#include "support/io/os_error.hpp"
#include "support/io/part_file.hpp"

namespace tamrik {
namespace {

// As many links as the system follows in one path before it gives up with ELOOP.
constexpr int kMaxLinks = 40;

// The file a write of `path` changes: the path itself, or the file a link there names, followed link by
// link, so that a dangling link gets the file it names created and a loop fails as an open would.
Result<std::string> written_file(const std::string& path) {
    std::string file = path;
    for (int followed = 0;; ++followed) {
        struct stat named {};
        if (::lstat(file.c_str(), &named) != 0) {
            if (errno == ENOENT) return file;
            return Failure{last_os_error_text()};
        }
        if (!S_ISLNK(named.st_mode)) return file;
        if (followed == kMaxLinks) return Failure{os_error_text(ELOOP)};
        std::error_code error;
        const std::filesystem::path named_file = std::filesystem::read_symlink(file, error);
        if (error) return Failure{os_error_text(error)};
        const auto folder = fs::parent(file).value_or("");
        file = named_file.is_absolute() || folder.empty() ? named_file.string() : folder + "/" + named_file.string();
    }
}

// True when the new file is the old one in all but its content: the same owner and group (given to it
// where they differ and the system lets us) and the same extended attributes, so that no ACL, label or
// attribute of the old file is lost and none is gained.
bool takes_the_place_of(const PartFile& part, const struct stat& old, const std::string& file) {
    struct stat made {};
    if (::fstat(part.fd(), &made) != 0) return false;
    // The group of a new file is the folder's in a set-group-id folder, not ours.
    if ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) &&
        ::fchown(part.fd(), made.st_uid != old.st_uid ? old.st_uid : static_cast<uid_t>(-1),
                 made.st_gid != old.st_gid ? old.st_gid : static_cast<gid_t>(-1)) != 0)
        return false;
    const auto old_attributes = extended_attributes(file);
    return old_attributes && old_attributes == extended_attributes(part.fd());
}

// The file's name with the bits of the lock that keeps two writes in place of one file apart.
struct FileKey {
    dev_t device;
    ino_t inode;
    auto operator<=>(const FileKey&) const = default;
};

// Two writes in place of one file of this process, one after the other: each truncates and writes it
// whole, never the two at once.
class InPlaceTurn {
public:
    explicit InPlaceTurn(FileKey key) : key_(key) {
        std::unique_lock lock(mutex());
        turn_over().wait(lock, [&] { return !busy().contains(key_); });
        busy().insert(key_);
    }
    InPlaceTurn(const InPlaceTurn&) = delete;
    InPlaceTurn& operator=(const InPlaceTurn&) = delete;
    ~InPlaceTurn() {
        const std::lock_guard lock(mutex());
        busy().erase(key_);
        turn_over().notify_all();
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::condition_variable& turn_over() {
        static std::condition_variable c;
        return c;
    }
    static std::set<FileKey>& busy() {
        static std::set<FileKey> files;
        return files;
    }
    const FileKey key_;
};

// Truncates the file and writes it, known to the exit as a write in place: the exit waits for it rather
// than cut it short, and once the exit has begun none starts.
Status write_in_place(const std::string& file, const struct stat& old, std::string_view bytes) {
    const InPlaceTurn turn(FileKey{old.st_dev, old.st_ino});
    const auto in_flight = InFlightFile::begin_in_place(file);
    if (!in_flight) return Failure{std::string(InFlightFile::kExitingText)};
    return fs::write_file(file, bytes);
}

bool folder_takes_no_new_file(const std::string& file) {
    const std::string folder = fs::parent(file).value_or("");
    return ::faccessat(AT_FDCWD, folder.empty() ? "." : folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0;
}

}  // namespace

Status replace_file(const std::string& path, std::string_view bytes) {
    if (fs::has_nul(path)) return Failure{std::string(fs::kNulInPath)};
    const auto file = written_file(path);
    if (!file) return file.error();
    if (auto refused = fs::check_write_target(*file)) return refused;
    struct stat old {};
    const bool exists = ::stat(file->c_str(), &old) == 0;
    // A file of several names (the others would keep the old content) and one whose folder takes no new
    // file can only be written where it is.
    if (exists && (old.st_nlink > 1 || folder_takes_no_new_file(*file))) return write_in_place(*file, old, bytes);
    auto part = PartFile::create_beside(*file);
    // Any other failure to make the new file (a full disk, no inode left) fails the write: the old file
    // stays whole.
    if (!part) return part.error();
    if (exists && !takes_the_place_of(*part, old, *file)) {
        part = Failure{};  // the side file is removed before the file is written where it is
        return write_in_place(*file, old, bytes);
    }
    if (auto failed = fs::write_all(part->fd(), bytes)) return failed;
    return part->commit();
}

}  // namespace tamrik
