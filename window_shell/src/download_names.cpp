#include "download_names.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace window_shell {

namespace {

constexpr std::size_t kMostNameBytes = 200;
constexpr const char* kFallbackName = "download";
// Enough tries for any folder a person keeps; past them the download is refused, not spun on.
constexpr int kMostNumbered = 10000;

// The name's first `most` bytes, not cutting a UTF-8 character.
std::string_view cut(std::string_view name, std::size_t most) {
    if (name.size() <= most) return name;
    std::size_t end = most;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return name.substr(0, end);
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

std::optional<ReservedFile> reserve_file(const std::string& folder, const std::string& name) {
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return std::nullopt;
    const auto dot = name.rfind('.');
    const std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
    const std::string extension = stem.size() == name.size() ? std::string() : name.substr(dot);
    for (int n = 0; n <= kMostNumbered; ++n) {
        const std::string candidate =
            folder + "/" + (n == 0 ? name : stem + " (" + std::to_string(n) + ")" + extension);
        // O_EXCL with O_NOFOLLOW: a name that exists, a link included, is never opened.
        const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return std::nullopt;
        }
        struct stat info {};
        const bool known = fstat(fd, &info) == 0;
        close(fd);
        if (!known) return std::nullopt;
        return ReservedFile{candidate, info.st_dev, info.st_ino};
    }
    return std::nullopt;
}

void remove_reserved(const ReservedFile& file) {
    struct stat info {};
    if (lstat(file.path.c_str(), &info) == 0 && info.st_dev == file.device && info.st_ino == file.inode)
        unlink(file.path.c_str());
}

}  // namespace window_shell
