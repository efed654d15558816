#include "support/io/part_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "support/io/os_error.hpp"

namespace tamrik {
namespace {

constexpr int kAttempts = 8;

// True when `fd` is still the file at `path`: a writer that has just renamed or removed the path may have
// held the lock we now got.
bool still_at_path(int fd, const std::string& path) {
    struct stat held {}, named {};
    return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

}  // namespace

Result<PartFile> PartFile::create(const std::string& target, Busy busy) {
    const std::string path = target + ".part";
    // A waiting writer tries again each time a writer before it has finished, so it needs no bound.
    for (int attempt = 0; busy == Busy::Wait || attempt < kAttempts; ++attempt) {
        // Not truncated on open: the file may be another writer's until the lock says otherwise. Not
        // blocking, so that a pipe put in its place cannot hang the call.
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
        if (!fd) return Failure{last_os_error_text()};
        struct stat info {};
        if (::fstat(fd.get(), &info) != 0) return Failure{last_os_error_text()};
        if (!S_ISREG(info.st_mode)) return Failure{fmt::format("the temporary file \"{}\" is not a regular file", path)};
        int locked;
        do locked = ::flock(fd.get(), busy == Busy::Wait ? LOCK_EX : LOCK_EX | LOCK_NB);
        while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            if (errno == EWOULDBLOCK)
                return Failure{fmt::format("another call is writing \"{}\" at this moment (its temporary file \"{}\" "
                                           "is in use); try again when it has finished",
                                           target, path)};
            return Failure{last_os_error_text()};
        }
        if (!still_at_path(fd.get(), path)) continue;
        if (::ftruncate(fd.get(), 0) != 0) return Failure{last_os_error_text()};
        return PartFile(target, path, std::move(fd));
    }
    return Failure{fmt::format("the temporary file \"{}\" kept changing while it was being opened", path)};
}

void PartFile::discard_stale(const std::string& target) {
    const std::string path = target + ".part";
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return;
    if (still_at_path(fd.get(), path)) ::unlink(path.c_str());
}

PartFile::~PartFile() {
    // Removed while still locked, so no other writer can have taken it over in between.
    if (fd_) ::unlink(path_.c_str());
}

Status PartFile::commit() {
    if (::rename(path_.c_str(), target_.c_str()) != 0) return Failure{last_os_error_text()};
    if (fd_.close() != 0) return Failure{last_os_error_text()};
    return std::nullopt;
}

}  // namespace tamrik
