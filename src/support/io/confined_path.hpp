// Folders and files made below a folder held open, without following a symbolic link on the way: the
// path is walked one component at a time with O_NOFOLLOW, so a link placed inside the folder (by anyone)
// cannot lead a write outside it.
#pragma once

#include <string>
#include <string_view>

#include "support/expected.hpp"
#include "support/io/unique_fd.hpp"

namespace tamrik::confined_path {

struct Opened {
    UniqueFd fd;
    bool blocked_by_link = false;  // a symbolic link stood where a folder or the file was to be
    Status failure;                // any other failure: the system's text
    // create_file only: the folder that holds the file, and its name there, so that a file that could
    // not be completed can be removed again without walking the path a second time.
    UniqueFd folder;
    std::string name;
};

// Makes every folder of `relative` ("/"-separated; "." skipped, ".." back to the folder before) below
// `root`, which must not be left; gives the last folder open.
Opened make_folders(int root, std::string_view relative);
// Makes the folders before the last component, then creates or truncates the file (0666 before umask).
// Never opens a pipe, socket or device that stands at the name (one would block or never end).
Opened create_file(int root, std::string_view relative);
// Removes a file made by create_file, when the name still holds that very file.
void remove_created(const Opened& created);

// Makes `path` and its missing ancestors (0777 before umask), following links as the caller gave them.
Status make_directories(const std::string& path);

}  // namespace tamrik::confined_path
