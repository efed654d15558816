// The decoder of each readable format, from the file's whole content in memory. Each delivers the first
// image in one of the ten pixel types, allocated through Image::allocate (so within the decoding budget),
// or a sentence saying what is wrong with the data.
#pragma once

#include "documents/images/pixels/image_buffer.hpp"
#include "documents/images/pixels/image_bytes.hpp"

namespace tamrik::image {

Result<Image> decode_png(Bytes bytes);
Result<Image> decode_jpeg(Bytes bytes);
Result<Image> decode_gif(Bytes bytes);
Result<Image> decode_webp(Bytes bytes);
Result<Image> decode_bmp(Bytes bytes);
Result<Image> decode_ico(Bytes bytes);
Result<Image> decode_tiff(Bytes bytes);
Result<Image> decode_tga(Bytes bytes);
Result<Image> decode_pnm(Bytes bytes);
Result<Image> decode_hdr(Bytes bytes);
Result<Image> decode_exr(Bytes bytes);
Result<Image> decode_farbfeld(Bytes bytes);
Result<Image> decode_qoi(Bytes bytes);

// A bitmap's DIB (the BMP file without its 14-byte file header), as an icon stores it: the height counts
// the colour rows and the transparency mask rows together, and the result always has alpha.
Result<Image> decode_icon_dib(Bytes bytes);

}  // namespace tamrik::image
