/*
 * Linux exposes the running binary as the link /proc/self/exe; filesystem errors come back as
 * codes, so each failed lookup falls through.
 */
#include "system_service.hpp"

#include <system_error>

namespace tamrik::system_service {

std::filesystem::path app_directory() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec && exe.has_parent_path()) return exe.parent_path();
    auto current = std::filesystem::current_path(ec);
    if (!ec) return current;
    return ".";
}

}  // namespace tamrik::system_service
