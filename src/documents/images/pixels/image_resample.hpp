// Lanczos3 resampling, separable (rows first, then columns), with the kernel widened by the scale when
// shrinking so that every source pixel counts. 8-bit images are filtered in fixed point, 16-bit and float
// ones in floating point; the result keeps the pixel type. The work is spread over threads by rows.
#pragma once

#include <cstdint>

#include "documents/images/pixels/image_buffer.hpp"

namespace tamrik::image {

// A piece of the image scaled to scaled_width x scaled_height: the columns from x and rows from y, width
// by height of them (the caller keeps them within the scaled size). Only that piece is computed and
// stored; the image, the result and the intermediate rows share one decoding budget, charged before the
// result and the rows exist.
struct ResampleWindow {
    std::uint32_t scaled_width, scaled_height;
    std::uint32_t x, y, width, height;
};

Result<Image> resample_lanczos3(const Image& image, const ResampleWindow& window);

// The whole image at the new size.
Result<Image> resize_lanczos3(const Image& image, std::uint32_t width, std::uint32_t height);

}  // namespace tamrik::image
