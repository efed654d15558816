/*
 * Looks in the bin folder beside the executable first, and asks for the resource folder only when
 * that gives no entry.
 */
#include "processes/bundled_binaries.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/logging.hpp"
#include "support/io/file_system.hpp"

namespace tamrik::bundled_binaries {

std::optional<std::string> app_bin_dir() {
    const auto folder = window_shell::executable_folder(nullptr);
    if (!folder) return std::nullopt;
    std::string bin = fs::join(*folder, "bin");
    if (!fs::is_dir(bin)) return std::nullopt;
    return bin;
}

Result<std::string> find_portable_program(const window_shell::App& app, const std::string& name) {
    if (const auto bin = app_bin_dir()) {
        std::string path = fs::join(*bin, name);
        struct stat status {};
        // lstat does not follow links, so a dangling link or a folder of that name also ends the
        // search here; any lstat error moves on.
        if (::lstat(path.c_str(), &status) == 0) {
            logging::target("bundled_binaries")->info("Found {} in portable location: {}", name, path);
            return path;
        }
    }
    std::string error;
    const auto resources = app.resource_dir(&error);
    // The only failure: a program absent from both places still yields a path.
    if (!resources) return Failure{fmt::format("{} not found. Error: {}", name, error)};
    return fs::join(fs::join(*resources, "bin"), name);
}

}  // namespace tamrik::bundled_binaries
