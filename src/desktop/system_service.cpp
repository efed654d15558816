#include "desktop/system_service.hpp"

#include <system_error>

#include "core/logging.hpp"
#include "support/json/json.hpp"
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
    // The bundle is loaded once and never changes: its answer's data is written once too. app_info is
    // answered on the main thread as the call arrives, where every microsecond is one the page waits for.
    static const auto logger = logging::target("system_service");
    static const ApiResponse answer = app_info_of(overlay_loader::app_bundle());
    static const std::string data = answer.success ? json::write(answer.data) : std::string();
    logger->info("Getting app info");
    // Made again, each with the time of its own call.
    if (!answer.success) return ApiResponse::failure(answer.error.value_or(std::string()));
    return ApiResponse::success_json_text(data);
}

}  // namespace tamrik::system_service
