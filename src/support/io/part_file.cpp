#include "support/io/part_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <fmt/format.h>

#include "support/io/file_lock.hpp"
#include "support/io/file_system.hpp"
#include "support/io/os_error.hpp"

namespace tamrik {
namespace {

using Clock = std::chrono::steady_clock;

// Without a wait, how often a writer starts again when the name keeps changing under it.
constexpr int kAttempts = 8;

// True when `fd` is still the file at `path`: a writer that has just renamed or removed the path may have
// held the lock we now got.
bool still_at_path(int fd, const std::string& path) {
    struct stat held {}, named {};
    return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

// The permission bits of the file a commit replaces (a link counts as the file it names); none when
// there is no regular file there. Set-user and set-group bits are not kept, as a write into the file
// would have cleared them.
std::optional<mode_t> replaced_mode(const std::string& target) {
    struct stat status {};
    if (::stat(target.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    return status.st_mode & 0777;
}

std::string busy_text(const std::string& target, const std::string& path, std::chrono::milliseconds wait) {
    if (wait.count() <= 0)
        return fmt::format("another call is writing \"{}\" at this moment (its temporary file \"{}\" is in use); "
                           "try again when it has finished",
                           target, path);
    return fmt::format("another call kept writing \"{}\" for the {} this call waits (its temporary file \"{}\" "
                       "stayed in use); try again when it has finished",
                       target, wait_limit_text(wait), path);
}

enum class Way { Clear, Held };

// Makes way for a new side file: removes the name that stands at `path` unless a writer holds the file
// there, waiting for such a writer until the deadline. Nothing found there is opened for writing.
Result<Way> clear_way(const std::string& path, Clock::time_point deadline) {
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0) {
        if (errno == ENOENT) return Way::Clear;
        return Failure{last_os_error_text()};
    }
    if (S_ISDIR(named.st_mode)) return Failure{fmt::format("the temporary file \"{}\" is a folder", path)};
    // A link, a pipe, a socket or a device is never a writer's side file: only its name goes.
    if (!S_ISREG(named.st_mode)) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Failure{last_os_error_text()};
        return Way::Clear;
    }
    // A regular file is another writer's while it is locked, else a leftover. Opened only to see the lock.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        // Replaced since it was looked at: the caller starts again.
        if (errno == ENOENT || errno == ELOOP || errno == ENXIO) return Way::Clear;
        return Failure{last_os_error_text()};
    }
    auto locked = lock_exclusive_before(fd.get(), deadline);
    if (!locked) return locked.error();
    if (!*locked) return Way::Held;
    // Removed while locked, and only when it is still the file at the name, so no writer loses its own.
    if (still_at_path(fd.get(), path) && ::unlink(path.c_str()) != 0 && errno != ENOENT)
        return Failure{last_os_error_text()};
    return Way::Clear;
}

// What one try at a new side file came to.
struct Attempt {
    enum Outcome {
        Mine,       // `fd` is the new file at the path, locked, with exactly the bits asked for
        Lost,       // made, but another writer took it for a leftover in the moment before the lock
        NameTaken,  // nothing made: a name stands at the path already
    } outcome;
    UniqueFd fd;
};

// Creates a new file at `path`, known to the exit through `in_flight`, and locks it. Fails with the
// system's text, or kExitingText once the exit has cancelled the write.
Result<Attempt> try_create(const std::string& path, InFlightFile& in_flight, std::optional<mode_t> mode) {
    UniqueFd fd;
    bool mine = false;
    int open_error = 0;
    const bool going_on = in_flight.create([&] {
        // A new file only: O_EXCL with O_NOFOLLOW never opens what is there, a link included.
        fd = UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                             mode.value_or(0666)));
        open_error = errno;
        // Another writer may have taken it for a leftover in the moment before the lock and removed it.
        mine = fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && still_at_path(fd.get(), path);
        return mine;
    });
    if (!going_on) return Failure{std::string(PartFile::kExitingText)};
    if (!fd) {
        if (open_error != EEXIST) return Failure{os_error_text(open_error)};
        return Attempt{Attempt::NameTaken, {}};
    }
    if (!mine) return Attempt{Attempt::Lost, {}};
    // Exactly the replaced file's bits, whatever the umask took away: never more open than it was.
    if (mode && ::fchmod(fd.get(), *mode) != 0) {
        const std::string error = last_os_error_text();
        // Removed under the registry's lock: an exit that has cancelled the write has removed it already.
        in_flight.remove();
        return Failure{error};
    }
    return Attempt{Attempt::Mine, std::move(fd)};
}

}  // namespace

PartFile::PartFile(std::string target, std::string path, UniqueFd fd, std::optional<mode_t> mode,
                   std::unique_ptr<InFlightFile> in_flight)
    : target_(std::move(target)),
      path_(std::move(path)),
      fd_(std::move(fd)),
      mode_(mode),
      write_back_(WriteBack::watch(fd_.get())),
      in_flight_(std::move(in_flight)) {}

PartFile::PartFile(PartFile&&) noexcept = default;
PartFile& PartFile::operator=(PartFile&&) noexcept = default;

std::size_t PartFile::end_writes(std::chrono::milliseconds grace) { return InFlightFile::end_all(grace); }

Result<PartFile> PartFile::create(const std::string& target, std::chrono::milliseconds wait) {
    if (fs::has_nul(target)) return Failure{std::string(fs::kNulInPath)};
    // A pipe or a device at the target stays as it is: the rename would put a regular file in its place.
    if (auto refused = fs::check_write_target(target)) return *refused;
    const std::string path = target + ".part";
    auto in_flight = InFlightFile::begin(path);
    if (!in_flight) return Failure{std::string(kExitingText)};
    const auto deadline = Clock::now() + wait;
    const std::optional<mode_t> mode = replaced_mode(target);
    for (int attempt = 0; attempt < kAttempts || Clock::now() < deadline; ++attempt) {
        auto tried = try_create(path, *in_flight, mode);
        if (!tried) return tried.error();
        if (tried->outcome == Attempt::Mine)
            return PartFile(target, path, std::move(tried->fd), mode, std::move(in_flight));
        if (tried->outcome == Attempt::Lost) continue;
        auto way = clear_way(path, deadline);
        if (!way) return way.error();
        if (*way == Way::Held) return Failure{busy_text(target, path, wait)};
    }
    return Failure{fmt::format("the temporary file \"{}\" kept changing while it was being created", path)};
}

namespace {

// The part of the target's name a side file's name repeats, so that a leftover says whose it is: short
// enough for any name to fit, cut where no UTF-8 sequence is split.
constexpr std::size_t kNamePieceBytes = 64;
// How many writes of one target may be in flight at once, each with a side file of its own.
constexpr int kBesideSlots = 16;

// FNV-1a: the same for a name in every run, so that a later write finds a crashed one's leftover.
std::uint64_t name_hash(std::string_view name) {
    std::uint64_t hash = 0xcbf29ce484222325;
    for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3;
    return hash;
}

// The slot-th side file of the target: ".<start of its name>.<hash of its name>-<slot>.part".
std::string beside_path(const std::string& target, int slot) {
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string piece = name;
    if (piece.size() > kNamePieceBytes) {
        std::size_t cut = kNamePieceBytes;
        while (cut > 0 && (static_cast<unsigned char>(piece[cut]) & 0xC0) == 0x80) --cut;
        piece.resize(cut);
    }
    return fmt::format("{}.{}.{:016x}-{}.part", folder, piece, name_hash(name), slot);
}

}  // namespace

Result<PartFile> PartFile::create_beside(const std::string& target) {
    if (fs::has_nul(target)) return Failure{std::string(fs::kNulInPath)};
    if (auto refused = fs::check_write_target(target)) return *refused;
    const std::optional<mode_t> mode = replaced_mode(target);
    for (int slot = 0, attempt = 0; slot < kBesideSlots && attempt < kAttempts * kBesideSlots; ++attempt) {
        std::string path = beside_path(target, slot);
        auto in_flight = InFlightFile::begin(path);
        if (!in_flight) return Failure{std::string(kExitingText)};
        auto tried = try_create(path, *in_flight, mode);
        if (!tried) return tried.error();
        if (tried->outcome == Attempt::Mine)
            return PartFile(target, std::move(path), std::move(tried->fd), mode, std::move(in_flight));
        if (tried->outcome == Attempt::Lost) continue;
        // The leftover of a write that crashed goes; one that a writer holds, or that cannot go, keeps
        // its slot and the next is tried.
        const auto way = clear_way(path, Clock::now());
        if (!way || *way == Way::Held) ++slot;
    }
    return Failure{fmt::format("too many calls are writing \"{}\" at this moment; try again when they have finished",
                               target)};
}

void PartFile::discard_stale(const std::string& target) {
    if (!fs::has_nul(target)) (void)clear_way(target + ".part", Clock::now());
}

PartFile::~PartFile() {
    // Removed while still locked, so no other writer can have taken it over in between. A cancelled
    // write's file has been removed by the exit already.
    // The removal and the exit's are decided under the registry's lock.
    if (fd_ && in_flight_) in_flight_->remove();
}

Status PartFile::commit() {
    // The target's bits may have changed while the file was written: the replaced file's bits hold.
    if (const auto mode = replaced_mode(target_); mode && mode != mode_ && ::fchmod(fd_.get(), *mode) != 0)
        return Failure{last_os_error_text()};
    // On the disk before the rename, and the rename in the folder after it: a power cut leaves the old
    // file or the new one, never an empty file in their place.
    if (::fsync(fd_.get()) != 0) return Failure{last_os_error_text()};
    if (auto failed = in_flight_->move_unless_cancelled([&]() -> Status {
            if (::rename(path_.c_str(), target_.c_str()) != 0) return Failure{last_os_error_text()};
            return std::nullopt;
        }))
        return failed;
    // The target holds the new bytes now, on the disk: what follows cannot undo the replace.
    (void)fd_.close();
    fs::sync_folder_after_rename(target_);
    return std::nullopt;
}

}  // namespace tamrik
