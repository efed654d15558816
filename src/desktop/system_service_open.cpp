/*
 * Hands a target to the registered opener after turning away two kinds of text that cannot name
 * anything, and answers with success or a failure that quotes the target.
 */
#include "desktop/system_service_open.hpp"

#include <fmt/format.h>

#include "core/logging.hpp"
#include "window_shell/plugins.hpp"

namespace tamrik::system_service {

ApiResponse shell_open(std::shared_ptr<window_shell::App> app, const std::string& target) {
    logging::target("system_service")->info("shell_open: {}", target);
    // Neither can name anything: the launcher would get an empty argument, or a target cut at the NUL.
    if (target.empty()) return ApiResponse::failure("Error opening '': the target is empty: pass a URL, a file or a folder");
    if (target.find('\0') != std::string::npos)
        return ApiResponse::failure(
            fmt::format("Error opening '{}': the target holds a NUL character, which no URL or path can hold", target));
    auto plugin = app ? app->state<window_shell::OpenerPlugin>() : nullptr;
    // A text means that the launch failed and nullopt that it did not, so a missing app or plug-in
    // fits in as one more text for the check below.
    const auto failure = plugin ? plugin->open(target) : std::optional<std::string>("no launcher is registered");
    if (failure) return ApiResponse::failure(fmt::format("Error opening '{}': {}", target, *failure));
    return ApiResponse::success_unit();
}

}  // namespace tamrik::system_service
