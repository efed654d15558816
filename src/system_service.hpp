// The application's folder and identity.
#pragma once

#include <filesystem>

namespace tamrik::system_service {

// The folder of the running executable; else the current folder; else ".". Never fails.
std::filesystem::path app_directory();

}  // namespace tamrik::system_service
