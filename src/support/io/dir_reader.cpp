/*
 * Wraps a directory stream that callers read with next() until it gives null, then ask error()
 * whether that was the end. A failed open leaves the stream null, so next() ends at once with the
 * open's error kept.
 */
#include "support/io/dir_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string_view>

#include "support/io/file_system.hpp"
#include "support/io/os_error.hpp"

namespace tamrik::fs {

DirReader::DirReader(const std::string& path) {
    if (has_nul(path)) {
        error_ = Failure{std::string(kNulInPath)};
        return;
    }
    dir_ = UniqueDir(::opendir(path.c_str()));
    if (!dir_) error_ = Failure{last_os_error_text()};
}

DirReader::DirReader(UniqueFd fd) {
    if (!fd) {
        error_ = Failure{last_os_error_text()};
        return;
    }
    dir_ = UniqueDir(::fdopendir(fd.get()));
    if (!dir_) {
        error_ = Failure{last_os_error_text()};
        return;
    }
    // The stream owns the descriptor only once fdopendir succeeds: keeping it here too would close
    // it twice, and releasing it earlier would leak it on failure.
    fd.release();
}

const dirent* DirReader::next() {
    if (!dir_) return nullptr;
    for (;;) {
        // readdir gives null both at the end and on an error, and leaves errno unchanged at the
        // end.
        errno = 0;
        const dirent* entry = ::readdir(dir_.get());
        if (!entry) {
            if (errno != 0) error_ = Failure{last_os_error_text()};
            return nullptr;
        }
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") return entry;
    }
}

std::optional<unsigned char> entry_type(int dir_fd, const dirent* entry) {
    if (entry->d_type != DT_UNKNOWN) return entry->d_type;
    struct stat st;
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return static_cast<unsigned char>(IFTODT(st.st_mode));
}

}  // namespace tamrik::fs
