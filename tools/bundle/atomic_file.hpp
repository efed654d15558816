// Writing a file whole or not at all: the bytes go to "<target>.part", which is renamed onto the target
// only when complete and removed on any failure.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace tamrik::bundle_tool {

// None on success, else the reason.
std::optional<std::string> write_file_atomically(const std::filesystem::path& target, std::string_view bytes, mode_t mode);

}  // namespace tamrik::bundle_tool
