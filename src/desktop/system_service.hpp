// The application's folder and identity.
#pragma once

#include <filesystem>

#include "core/overlay_loader.hpp"
#include "core/types.hpp"

namespace tamrik::system_service {

// The folder of the running executable; else the current folder; else ".". Never fails.
std::filesystem::path app_directory();

// Command app_dir: the application folder as text (invalid UTF-8 as U+FFFD).
ApiResponse app_dir();

// Command app_info: name, version and platform of the bundle's configuration.
ApiResponse app_info();
ApiResponse app_info_of(const overlay_loader::BundleState& state);

}  // namespace tamrik::system_service
