// Where the app's own downloads land: the desktop's download folder, under the plain name the page
// suggests, on a name that nothing holds yet.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace window_shell {

// The suggested name reduced to one plain file name: what follows its last "/" or "\", without control
// characters and leading dots or blanks, at most 200 bytes (cut on a character). "download" when
// nothing is left.
std::string plain_file_name(std::string_view suggested);

// XDG_DOWNLOAD_DIR as the desktop sets it, else ~/Downloads.
std::string download_folder();

// A file made for the download alone: created empty under `name`, or "stem (1).ext", "stem (2).ext" ...
// when that is taken, never over a file that exists. Its device and inode tell it from any file that
// later takes its name.
struct ReservedFile {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
};
std::optional<ReservedFile> reserve_file(const std::string& folder, const std::string& name);

// Removes the file only while it is still the one reserved.
void remove_reserved(const ReservedFile& file);

}  // namespace window_shell
