// Decoding an input image: the decoder is chosen by the path's extension alone (the content is never
// sniffed), and the whole first image is decoded within the 512 MiB budget. Shared by every image command.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "documents/images/pixels/image_buffer.hpp"
#include "documents/images/pixels/image_bytes.hpp"

namespace tamrik::image {

inline constexpr std::string_view kFormatUndetermined = "The image format could not be determined";

enum class InputFormat { Png, Jpeg, Gif, Webp, Bmp, Ico, Tiff, Tga, Pnm, Hdr, Exr, Farbfeld, Qoi };

// The decoder for an extension, compared case-insensitively (ASCII); none for any other extension.
std::optional<InputFormat> input_format(std::string_view extension);
std::string_view input_format_name(InputFormat format);

// Decodes bytes already in memory with the format's decoder; failures read "Could not decode the ...".
Result<Image> decode_bytes(InputFormat format, Bytes bytes);

// The whole road from a path: open (the system's error text), the extension (kFormatUndetermined when
// there is none or it is empty), the decoder for it, and the decoded image.
Result<Image> decode_file(const std::string& path);

}  // namespace tamrik::image
