// Reads a folder's entries one at a time, without "." and "..", telling the end from a read error.
#pragma once

#include <dirent.h>

#include <string>

#include "support/expected.hpp"
#include "support/io/unique_fd.hpp"

namespace tamrik::fs {

class DirReader {
public:
    // Opens the folder at the path; a failure leaves the reader closed with the error's text.
    explicit DirReader(const std::string& path);
    // Takes over an open folder descriptor (an invalid one leaves the reader closed with errno's text).
    explicit DirReader(UniqueFd fd);

    bool is_open() const { return static_cast<bool>(dir_); }
    int fd() const { return dir_.fd(); }
    // The next entry; none at the end or after a read error, which error() then holds.
    const dirent* next();
    const Status& error() const { return error_; }

private:
    UniqueDir dir_;
    Status error_;
};

// The entry's type (DT_REG, DT_DIR, DT_LNK, ...) as the folder reports it, from the entry's own status
// (links not followed) when it reports none; none when that status cannot be read.
std::optional<unsigned char> entry_type(int dir_fd, const dirent* entry);

}  // namespace tamrik::fs
