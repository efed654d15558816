/*
 * Opens or makes a relative path's components one by one, each relative to the descriptor of the
 * folder before it, so that swapping a folder already entered cannot redirect the walk.
 * make_folders and create_file share this walk and its stack of open folders, and answer with a
 * descriptor, the link flag or a failure text. create_file also hands back the parent folder and
 * the name, which remove_created needs later. make_directories stands apart: it works on growing
 * prefixes of a path string and follows links.
 */
#include "support/io/confined_path.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "support/io/file_system.hpp"
#include "support/io/os_error.hpp"

namespace tamrik::confined_path {
namespace {

constexpr mode_t kFolderMode = 0777;
constexpr mode_t kFileMode = 0666;

// "a//./b/" gives "a" and "b"; ".." is kept for walk to resolve. The views point into the caller's
// text, which must outlive them.
std::vector<std::string_view> components(std::string_view relative) {
    std::vector<std::string_view> parts;
    while (!relative.empty()) {
        const auto slash = relative.find('/');
        const auto part = relative.substr(0, slash);
        if (!part.empty() && part != ".") parts.push_back(part);
        if (slash == std::string_view::npos) break;
        relative.remove_prefix(slash + 1);
    }
    return parts;
}

bool is_link(int parent, const std::string& name) {
    struct stat info {};
    return ::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

Opened failed_with(int error) {
    Opened out;
    out.failure = Failure{os_error_text(error)};
    return out;
}

Opened failed_with_text(std::string text) {
    Opened out;
    out.failure = Failure{std::move(text)};
    return out;
}

Opened link_in_the_way() {
    Opened out;
    out.blocked_by_link = true;
    return out;
}

Opened open_folder(int parent, const std::string& name) {
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(parent, name.c_str(), flags);
    if (fd < 0 && errno == ENOENT) {
        // EEXIST means that something took the name between the two calls; the second open then
        // decides whether it is a folder.
        if (::mkdirat(parent, name.c_str(), kFolderMode) != 0 && errno != EEXIST) return failed_with(errno);
        fd = ::openat(parent, name.c_str(), flags);
    }
    if (fd < 0) {
        const int error = errno;
        // Neither error proves a link by itself, as ENOTDIR also comes from a plain file, so the
        // entry's own status tells the two apart.
        if ((error == ENOTDIR || error == ELOOP) && is_link(parent, name)) return link_in_the_way();
        // Something other than a folder holds the name: the folder could not be made.
        return failed_with(error == ENOTDIR ? EEXIST : error);
    }
    Opened out;
    out.fd.reset(fd);
    return out;
}

// Walks the folders in `parts`, the stack holding every folder entered below the root.
Opened walk(int root, const std::vector<std::string_view>& parts, std::vector<UniqueFd>& stack) {
    for (const auto part : parts) {
        if (part == "..") {
            // Names that climb above the root never get here; refuse one that would all the same.
            if (stack.empty()) return link_in_the_way();
            // Goes back through the descriptor still held rather than opening "..", which would
            // lead elsewhere if the folder had been moved. "a/../b" enters a, closes it, then
            // opens b below the root.
            stack.pop_back();
            continue;
        }
        const int parent = stack.empty() ? root : stack.back().get();
        Opened next = open_folder(parent, std::string(part));
        if (!next.fd) return next;
        stack.push_back(std::move(next.fd));
    }
    return {};
}

}  // namespace

Opened make_folders(int root, std::string_view relative) {
    std::vector<UniqueFd> stack;
    Opened walked = walk(root, components(relative), stack);
    if (walked.blocked_by_link || walked.failure) return walked;
    Opened out;
    // A duplicate, because the stack closes its descriptors on return and the root stays the
    // caller's. With no components the result is a duplicate of the root itself.
    out.fd.reset(::fcntl(stack.empty() ? root : stack.back().get(), F_DUPFD_CLOEXEC, 0));
    if (!out.fd) return failed_with(errno);
    return out;
}

Opened create_file(int root, std::string_view relative) {
    auto parts = components(relative);
    if (parts.empty()) return failed_with(EISDIR);
    const std::string last(parts.back());
    parts.pop_back();
    std::vector<UniqueFd> stack;
    Opened walked = walk(root, parts, stack);
    if (walked.blocked_by_link || walked.failure) return walked;
    const int parent = stack.empty() ? root : stack.back().get();
    struct stat info {};
    // Looked at before the open, since opening a device can already act on it; a missing name just
    // goes on to be created. The check is repeated on the descriptor below, because the name may
    // hold something else by then.
    if (::fstatat(parent, last.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        if (auto kind = fs::special_kind(info.st_mode)) return failed_with_text(fs::special_file_text(*kind, true));
    // Not blocking and not truncating until the kind is known: a pipe put at the name meanwhile would wait.
    UniqueFd fd(::openat(parent, last.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC,
                         kFileMode));
    if (!fd) {
        const int error = errno;
        if (error == ELOOP && is_link(parent, last)) return link_in_the_way();
        return failed_with(error);
    }
    if (::fstat(fd.get(), &info) != 0) return failed_with(errno);
    if (auto kind = fs::special_kind(info.st_mode)) return failed_with_text(fs::special_file_text(*kind, true));
    const int flags = ::fcntl(fd.get(), F_GETFL);
    // Truncation comes last, so a failure in any earlier step leaves an existing file's content as
    // it was.
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0 || ::ftruncate(fd.get(), 0) != 0)
        return failed_with(errno);
    Opened out;
    out.fd = std::move(fd);
    out.folder.reset(::fcntl(parent, F_DUPFD_CLOEXEC, 0));
    out.name = last;
    return out;
}

void remove_created(const Opened& created) {
    if (!created.folder || !created.fd) return;
    struct stat held {}, named {};
    if (::fstat(created.fd.get(), &held) != 0 ||
        ::fstatat(created.folder.get(), created.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    // The open descriptor keeps the inode number from being reused, so equal device and inode
    // numbers mean the same file.
    if (held.st_dev == named.st_dev && held.st_ino == named.st_ino) ::unlinkat(created.folder.get(), created.name.c_str(), 0);
}

Status make_directories(const std::string& path) {
    if (path.empty()) return std::nullopt;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return std::nullopt;
        return Failure{os_error_text(EEXIST)};
    }
    std::size_t at = 0;
    while (at != std::string::npos) {
        // Searching from at + 1 steps over a leading slash: "/a/b" gives "/a", then "/a/b" once no
        // slash is left. In "a//b" the prefix "a/" is skipped, as "a" has been made already.
        at = path.find('/', at + 1);
        const std::string prefix = path.substr(0, at);
        if (prefix.empty() || prefix.back() == '/') continue;
        if (::mkdir(prefix.c_str(), kFolderMode) == 0) continue;
        const int error = errno;
        // The usual case for ancestors that exist. stat follows links, so a link to a folder
        // counts as one.
        if (error == EEXIST && ::stat(prefix.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
        return Failure{os_error_text(error)};
    }
    return std::nullopt;
}

}  // namespace tamrik::confined_path
