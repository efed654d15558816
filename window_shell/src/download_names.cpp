#include "download_names.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace window_shell {

namespace {

constexpr std::size_t kMostNameBytes = 200;
constexpr const char* kFallbackName = "download";
constexpr const char* kPrivateFolderTemplate = "/.download-XXXXXX";
// Enough tries for any folder a person keeps; past them the download is refused, not spun on.
constexpr int kMostNumbered = 10000;

// The name's first `most` bytes, not cutting a UTF-8 character.
std::string_view cut(std::string_view name, std::size_t most) {
    if (name.size() <= most) return name;
    std::size_t end = most;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return name.substr(0, end);
}

// "name", then "stem (n).ext" for n > 0.
std::string numbered_name(const std::string& name, int n) {
    if (n == 0) return name;
    const auto dot = name.rfind('.');
    const bool bare = dot == std::string::npos || dot == 0;
    const std::string stem = bare ? name : name.substr(0, dot);
    const std::string extension = bare ? std::string() : name.substr(dot);
    return stem + " (" + std::to_string(n) + ")" + extension;
}

}  // namespace

std::string plain_file_name(std::string_view suggested) {
    if (const auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos)
        suggested.remove_prefix(slash + 1);
    std::string name;
    for (const char c : suggested)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) name += c;
    name.erase(0, name.find_first_not_of(". "));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    name = std::string(cut(name, kMostNameBytes));
    // Text that is not UTF-8 would show as nonsense in a file manager; its bytes are still a valid name.
    return name.empty() ? kFallbackName : name;
}

std::string download_folder() {
    if (const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); folder && *folder) {
        // GLib answers the home folder when the desktop names no download folder.
        if (std::string_view(folder) != g_get_home_dir()) return folder;
    }
    return std::string(g_get_home_dir()) + "/Downloads";
}

std::optional<PrivateFolder> PrivateFolder::make(const std::string& folder) {
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return std::nullopt;
    std::string path = folder + kPrivateFolderTemplate;
    if (!mkdtemp(path.data())) return std::nullopt;
    return PrivateFolder(std::move(path));
}

PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}

PrivateFolder& PrivateFolder::operator=(PrivateFolder&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

PrivateFolder::~PrivateFolder() { remove(); }

std::string PrivateFolder::keep() { return std::exchange(path_, {}); }

void PrivateFolder::remove() {
    if (path_.empty()) return;
    // Entries are unlinked by name within the folder opened without following a link: a link in it goes
    // itself, never what it names. The engine makes only files here; a folder in it stays, and so does it.
    const int fd = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        if (DIR* entries = fdopendir(fd)) {
            while (const dirent* entry = readdir(entries)) {
                const std::string_view name = entry->d_name;
                if (name != "." && name != "..") unlinkat(fd, entry->d_name, 0);
            }
            closedir(entries);  // closes fd too
        } else {
            close(fd);
        }
    }
    rmdir(path_.c_str());
    path_.clear();
}

std::optional<std::string> move_to_free_name(const std::string& from, const std::string& folder,
                                             const std::string& name) {
    for (int n = 0; n <= kMostNumbered; ++n) {
        std::string candidate = folder + "/" + numbered_name(name, n);
        // RENAME_NOREPLACE: the name is taken or refused in one step, so a name made meanwhile, a link
        // included, is never replaced.
        if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0) return candidate;
        if (errno == EINVAL) {
            // A file system without it: a hard link takes a free name alike, or fails on a taken one.
            if (link(from.c_str(), candidate.c_str()) == 0) {
                unlink(from.c_str());
                return candidate;
            }
        }
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace window_shell
