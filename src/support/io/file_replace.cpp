#include "support/io/file_replace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>

#include "support/io/file_system.hpp"
#include "support/io/part_file.hpp"

namespace tamrik {
namespace {

// The file a write of `path` changes: the path itself, or the file a link there names (a dangling link
// stays as it is: its write creates the file it names, in place).
std::string written_file(const std::string& path) {
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0 || !S_ISLNK(named.st_mode)) return path;
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : path;
}

// True when replacing the file would change more than its content and its bits.
bool replace_changes_more(const std::string& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
        (status.st_nlink > 1 || status.st_uid != ::geteuid() || status.st_gid != ::getegid()))
        return true;
    const std::string folder = fs::parent(file).value_or("");
    return ::faccessat(AT_FDCWD, folder.empty() ? "." : folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0;
}

}  // namespace

Status replace_file(const std::string& path, std::string_view bytes) {
    if (fs::has_nul(path)) return Failure{std::string(fs::kNulInPath)};
    const std::string file = written_file(path);
    if (replace_changes_more(file)) return fs::write_file(path, bytes);
    auto part = PartFile::create(file);
    if (!part) {
        if (part.error().text == PartFile::kExitingText) return part.error();
        // No side file can be made (another call is writing one, or its name is taken by a folder): the
        // write goes in place, as it always could.
        return fs::write_file(path, bytes);
    }
    if (auto failed = fs::write_all(part->fd(), bytes)) return failed;
    return part->commit();
}

}  // namespace tamrik
