/*
 * Finds the folder that holds the running program by reading the /proc/self/exe link, or answers
 * nothing and the system's message.
 */
#include <filesystem>

#include "window_shell/app.hpp"

namespace window_shell {

std::optional<std::string> executable_folder(std::string* error) {
    std::error_code failure;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", failure);
    if (failure) {
        if (error) *error = failure.message();
        return std::nullopt;
    }
    return self.parent_path().string();
}

}  // namespace window_shell
