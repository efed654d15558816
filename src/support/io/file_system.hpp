// File-system operations in the shell's own terms: failures are the display text of their error (the
// system's description with " (os error N)", or one of the fixed sentences below), never exceptions.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/expected.hpp"
#include "support/io/unique_fd.hpp"
#include "support/text/utc_time.hpp"

namespace tamrik::fs {

inline constexpr std::string_view kNulInPath = "file name contained an unexpected NUL byte";
inline constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";
inline constexpr std::string_view kNotRegularSource = "the source path is neither a regular file nor a symlink to a regular file";
inline constexpr std::string_view kSameFile = "the source and destination are the same file; nothing was copied";

bool has_nul(std::string_view path);

// What a file that is neither a regular file nor a folder is ("a named pipe (FIFO)", "a socket", "a
// character device", "a block device"); none for a regular file or a folder. Such files are never read
// or written by the commands: a pipe blocks for ever, a device may never end.
std::optional<std::string_view> special_kind(mode_t mode);
// "not a regular file: {kind} is never read" (or "written").
std::string special_file_text(std::string_view kind, bool writing);

// Refuses a target to be written that exists and is neither a regular file nor a link to one (a folder
// with the system's is-a-directory text, a pipe, socket or device with special_file_text), leaving it as
// it is; a missing target passes. Every writer asks this before it makes its output.
Status check_write_target(const std::string& path);

// Opens a regular file for reading without blocking on a pipe: a folder fails with the system's
// is-a-directory text, a pipe, socket or device with special_file_text.
Result<UniqueFd> open_regular_for_reading(const std::string& path);
// Opens (creating with `mode` before the umask when missing) a regular file for writing, never a pipe,
// socket or device, and never blocking. Truncates only when asked, after the kind was checked.
Result<UniqueFd> open_regular_for_writing(const std::string& path, mode_t mode, bool truncate);

// ---- path text (no file-system access) ----

// The last piece of the path, ignoring empty and "." pieces; none for "", "/", "." or a last piece "..".
std::optional<std::string_view> file_name(std::string_view path);
// Everything after the last "." of the file name; none when the name has no "." or only a leading one.
// May be empty ("report.").
std::optional<std::string_view> extension(std::string_view path);
// The path without its last piece: "" for a bare name, none for "" and "/".
std::optional<std::string> parent(std::string_view path);
// The folder's path and a name with one "/" between them; the folder's text is kept as it is.
std::string join(std::string_view folder, std::string_view name);

// ---- the largest read ----

// The most bytes of one file that a command reads into memory: the file becomes one answer, which the
// bridge carries and the page holds whole (a binary file's Base64 is a third longer).
inline constexpr std::uint64_t kLargestRead = std::uint64_t{1} << 30;
// The limit in force: kLargestRead, unless a test has set a smaller one.
std::uint64_t largest_read();

// The refusal of a whole read that has reached `read` bytes of a file that reported `reported` bytes
// when it was opened: a file larger than the limit is refused before it is read, and one that reports
// no size (those of /proc, some of which never end) once it has given more.
Status check_whole_read(std::uint64_t reported, std::uint64_t read);
// The same for a file read piece by piece into something other than memory (a compressed copy): only a
// file that reported no size is held to the limit, as it may never end.
Status check_streamed_read(std::uint64_t reported, std::uint64_t read);

// ---- operations ----

// The whole file, within the largest read.
Result<std::string> read_file(const std::string& path);
// The rest of a file opened with open_regular_for_reading, from where it stands to its end, within the
// largest read.
Result<std::string> read_open_file(int fd);
// Reads the whole file in pieces of exactly `piece` bytes (the last may be shorter), handing each to
// `consume`, within the largest read; the size the file reported when opened goes to `consume_size`
// first. The bytes read.
Result<std::uint64_t> read_file_pieces(const std::string& path, std::size_t piece,
                                       const std::function<void(std::uint64_t)>& consume_size,
                                       const std::function<void(std::string_view)>& consume);
// Writes all bytes to the descriptor, going on after short writes and interruptions.
Status write_all(int fd, std::string_view bytes);
// Creates (mode 0666 before the umask) or truncates the file and writes all bytes.
Status write_file(const std::string& path, std::string_view bytes);
// Creates the folder and every missing ancestor (mode 0777 before the umask); an existing folder is fine.
Status create_dir_all(const std::string& path);
// Copies one regular file (or a link to one) over the destination, giving it the source's permission
// bits; refuses a destination that is the source itself. The number of bytes copied.
Result<std::uint64_t> copy_file(const std::string& source, const std::string& destination);
Status remove_file(const std::string& path);
// Removes a folder and everything below it without following links; a link is removed as a link.
Status remove_tree(const std::string& path);
Status rename(const std::string& source, const std::string& destination);
// Flushes the folder that holds `path` to stable storage after a rename into it, so that the rename
// outlasts a power cut. The rename has happened whatever comes of it, so nothing here fails: a folder that
// cannot be flushed (network shares, several FUSE mounts, a read-only mount; EINVAL, ENOTSUP, EROFS) is
// left as it is, and any other error (an I/O error) is logged.
void sync_folder_after_rename(const std::string& path);
// Follows links; an unreadable status (or a NUL in the path) counts as not a folder.
bool is_dir(const std::string& path);

// The modification time as whole seconds: the epoch when it lies before 1970, the current time when it
// is beyond what a calendar date-time can hold.
UtcTime modified_time(const struct stat& status);
UtcTime whole_seconds_time(std::int64_t seconds);

namespace testing {
// A smaller largest read (0: kLargestRead again), so that tests need no gigabytes.
void set_largest_read(std::uint64_t bytes);
}  // namespace testing

}  // namespace tamrik::fs
