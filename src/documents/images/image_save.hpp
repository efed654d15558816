// Writing an image file completely under "<target>.part" and then renaming it onto the target, so an
// existing target is replaced only by a whole file. Two writers of one target take turns on the ".part"
// file instead of writing into it together.
#pragma once

#include <string>

#include "documents/images/image_buffer.hpp"
#include "documents/images/image_output_format.hpp"
#include "support/expected.hpp"

namespace tamrik::image {

Status save_image_atomically(const Image& image, const std::string& target, OutputFormat format);

}  // namespace tamrik::image
