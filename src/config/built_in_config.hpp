// The built-in configuration: the shell's own identity and settings, its default window icon, package
// information, built-in front-end files, page API scripts, permission manifests and access table, as
// the build fixed them. Assembled once at start-up by build_context.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/frontend_files.hpp"
#include "support/json/json.hpp"
#include "window_shell/access.hpp"
#include "window_shell/app.hpp"

namespace tamrik::built_in_config {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;
    std::string build_metadata;

    bool operator==(const SemVer&) const = default;
};

// "MAJOR.MINOR.PATCH", then optionally "-PRE" and "+BUILD"; none for any other text.
std::optional<SemVer> parse_semver(std::string_view text);

struct Point {
    int x = 0;
    int y = 0;
};

struct AppSettings {
    std::vector<Json> windows;  // none declared: the shell opens its own main window
    std::optional<Json> tray_icon;
    bool macos_private_api = false;
    bool with_global_page_api = true;
    bool enable_gtk_app_id = false;
};

struct SecuritySettings {
    std::optional<std::string> csp;
    std::optional<std::string> dev_csp;
    bool freeze_prototype = false;
    std::optional<Json> asset_protocol;
    std::string isolation_pattern = "plain";
    std::vector<Json> inline_capabilities;
    std::optional<Json> headers;
};

struct BuildSettings {
    std::string frontend_dist;
    std::optional<std::string> dev_url;
    std::optional<std::string> before_build_command;
    std::optional<std::string> before_dev_command;
    std::optional<std::string> before_bundle_command;
};

struct BundleSettings {
    std::vector<std::string> icons;
    std::string macos_minimum_system_version;
    std::string ios_minimum_system_version;
    std::uint32_t android_min_sdk_version = 0;
    std::string rpm_release;
    Point dmg_window_size;
    Point dmg_app_position;
    Point dmg_application_folder_position;
};

struct ShellSettings {
    std::string product_name;
    std::optional<std::string> main_binary_name;
    std::string version;
    std::string identifier;
    std::optional<std::string> schema;
    AppSettings app;
    SecuritySettings security;
    BuildSettings build;
    BundleSettings bundle;
    std::map<std::string, Json> plugins;
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string_view authors;
    std::string_view description;
    std::string_view crate_name;
};

struct WindowIcon {
    int width = 0;
    int height = 0;
    std::span<const std::uint8_t> rgba;  // the program's constant, not a copy
};

struct BuiltInConfig {
    ShellSettings settings;
    frontend_files::FrontendFiles assets;
    WindowIcon default_window_icon;
    std::optional<WindowIcon> app_icon;
    PackageInfo package_info;
    std::optional<std::string> isolation;  // none: pages talk to the window shell directly
    window_shell::Manifests manifests;
    window_shell::AccessTable access;
    std::span<const std::string_view> page_api_scripts;
    std::string build_folder;
};

// Assembles the record from the program's constants; reads no file and no environment. A broken
// constant (which the build's tests rule out) is a fatal stop.
BuiltInConfig build_context(frontend_files::FrontendFiles assets);

// What the window shell is built with.
window_shell::Context window_shell_context(const BuiltInConfig& config);

}  // namespace tamrik::built_in_config

namespace tamrik::built_in_config {

// The manifests and capabilities as the build carries them (what build_context derives the table from).
window_shell::Manifests built_in_manifests();
std::vector<window_shell::Capability> built_in_capabilities();

}  // namespace tamrik::built_in_config
