/*
 * Tries the render nodes of a folder and, when none opens, sets the environment variable that
 * turns WebKit's DMA-BUF renderer off.
 */
#include "renderer_choice.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace window_shell {

namespace {

constexpr const char* kRenderNodePrefix = "renderD";

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

// Really opens the node, since one that is listed may still refuse this user; the descriptor is
// closed at once.
bool opens_for_reading_and_writing(int folder_fd, const char* name) {
    const int fd = openat(folder_fd, name, O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    close(fd);
    return true;
}

}  // namespace

bool render_node_opens(const std::string& folder) {
    const std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
    // A folder that is missing or unreadable counts as having no render node.
    if (!dir) return false;
    while (const dirent* entry = readdir(dir.get())) {
        // "renderD128" passes, "card0" does not.
        if (std::strncmp(entry->d_name, kRenderNodePrefix, std::strlen(kRenderNodePrefix)) != 0) continue;
        if (opens_for_reading_and_writing(dirfd(dir.get()), entry->d_name)) return true;
    }
    return false;
}

void choose_webkit_renderer(const std::string& folder) {
    // Even an empty value counts as the user's choice.
    if (std::getenv(kDisableDmabufVariable)) return;
    if (!render_node_opens(folder)) setenv(kDisableDmabufVariable, "1", 0);
}

}  // namespace window_shell
