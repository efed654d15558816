// Reading a whole file into memory with the system's error text on failure.
#pragma once

#include <optional>
#include <string>

namespace tamrik {

// Reads every byte of the file at path into *out. On failure answers the OS error text
// ("Is a directory (os error 21)", ...) and leaves *out unspecified.
std::optional<std::string> read_whole_file(const std::string& path, std::string* out);

}  // namespace tamrik
