// From the path of an app-scheme address to the bundle key it names, and back: which keys an address
// can reach at all.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tamrik::asset_path {

// The key the path names: every segment percent-decoded as UTF-8 text, the leading "/"s dropped and
// "index.html" put after a closing "/" (or in place of nothing). None when a segment decodes to what no
// packed name can hold: a NUL, a "/" of its own, "." or "..", or bytes that are not UTF-8.
std::optional<std::string> asset_key(std::string_view path);

// Whether some address names the key: false for a key that is not UTF-8, holds a NUL or a "." or ".."
// segment, or begins or ends with "/".
bool is_addressable(std::string_view key);

}  // namespace tamrik::asset_path
