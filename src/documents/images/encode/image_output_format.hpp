// The format an image is written in, chosen by a format name or else by the output path's extension.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/expected.hpp"

namespace tamrik::image {

enum class OutputFormat { Png, Jpeg, Gif, Webp, Bmp, Tiff, Ico, Avif, Pnm, Tga, Hdr, Exr, Farbfeld, Qoi };

// The format for a name (ASCII case-insensitive); none for a name that is not accepted.
std::optional<OutputFormat> output_format_named(std::string_view name);
std::string_view output_format_label(OutputFormat format);

// `format` when given (even empty), else the extension of `output_path`; the failure texts name what was
// asked for as received.
Result<OutputFormat> output_image_format(std::string_view output_path, const std::optional<std::string>& format);

}  // namespace tamrik::image
