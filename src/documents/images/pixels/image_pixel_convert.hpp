// Changing an image's pixel type: samples scaled between 8 and 16 bits (by 257) and floats (0..1, clamped
// and rounded for integer targets), grey repeated into RGB, alpha dropped or made opaque. Colour is never
// turned into grey. Used by the encoders for the conversions they make before encoding.
#pragma once

#include <cstdint>
#include <span>

#include "documents/images/pixels/image_buffer.hpp"

namespace tamrik::image {

// Whether `from` can be converted to `to` (every pair but colour to grey).
bool convertible(PixelType from, PixelType to);

// Row y of the image as samples of `to`; `out` holds width x channels of `to` samples of its kind.
void convert_row(const Image& image, std::uint32_t y, PixelType to, std::span<std::uint8_t> out);
void convert_row(const Image& image, std::uint32_t y, PixelType to, std::span<std::uint16_t> out);
void convert_row(const Image& image, std::uint32_t y, PixelType to, std::span<float> out);

// The whole image in `to`, within the decoding budget.
Result<Image> convert_image(const Image& image, PixelType to);

// The same layout (grey or colour, alpha or not) in 8-bit samples.
PixelType eight_bit(PixelType type);

// "RGB with alpha", "Grayscale 16-bit", ...: the colour-type name with the alpha variants told apart.
std::string describe(PixelType type);

}  // namespace tamrik::image
