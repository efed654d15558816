// The file URL of an absolute path: "file://" and the path's segments percent-encoded.
#pragma once

#include <optional>
#include <string>

namespace tamrik {

// None when the path is not absolute.
std::optional<std::string> file_url(const std::string& path);

}  // namespace tamrik
