#include "desktop/system_service.hpp"

#include <system_error>

#include "core/logging.hpp"
#include "support/text/utf8.hpp"

namespace tamrik::system_service {
namespace {

constexpr const char* kPlatform = "Linux";

}  // namespace

std::filesystem::path app_directory() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec && exe.has_parent_path()) return exe.parent_path();
    auto current = std::filesystem::current_path(ec);
    if (!ec) return current;
    return ".";
}

ApiResponse app_dir() {
    const std::string folder = utf8::lossy(app_directory().native());
    logging::target("system_service")->info("App directory: {}", folder);
    return ApiResponse::success_with(folder);
}

ApiResponse app_info_of(const overlay_loader::BundleState& state) {
    const auto* bundle = std::get_if<overlay_loader::AppBundle>(&state);
    if (!bundle) return ApiResponse::failure("The app's files could not be loaded");
    Json info = Json::object();
    info["name"] = bundle->config.title;
    info["version"] = bundle->config.version;
    info["platform"] = kPlatform;
    return ApiResponse::success_json(std::move(info));
}

ApiResponse app_info() {
    logging::target("system_service")->info("Getting app info");
    return app_info_of(overlay_loader::app_bundle());
}

}  // namespace tamrik::system_service
