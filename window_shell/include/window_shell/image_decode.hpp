// Encoded images (whatever GdkPixbuf's loaders read: PNG, JPEG, ICO, ...) decoded into RGBA pixels, for
// window icons and the page's image resources.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "window_shell/app.hpp"

namespace window_shell {

// The pixels, or none with the decoder's own message in *error (empty when it gave none). The format is
// recognised from the bytes, not from a name.
std::optional<Icon> decode_image(std::span<const std::uint8_t> bytes, std::string* error);
std::optional<Icon> decode_image_file(const std::string& path, std::string* error);

}  // namespace window_shell
