// The encoder of each output format. Each takes the image as encode_image hands it over (after that
// format's conversion, when it makes one) and refuses the pixel types it does not accept with a sentence.
#pragma once

#include "documents/images/encode/image_encode.hpp"

namespace tamrik::image {

Status encode_png(const Image& image, ByteSink& sink);
Status encode_jpeg(const Image& image, ByteSink& sink);
Status encode_gif(const Image& image, ByteSink& sink);
Status encode_webp(const Image& image, ByteSink& sink);
Status encode_bmp(const Image& image, ByteSink& sink);
Status encode_tiff(const Image& image, ByteSink& sink);
Status encode_ico(const Image& image, ByteSink& sink);
Status encode_avif(const Image& image, ByteSink& sink);
Status encode_pnm(const Image& image, ByteSink& sink);
Status encode_tga(const Image& image, ByteSink& sink);
Status encode_hdr(const Image& image, ByteSink& sink);
Status encode_exr(const Image& image, ByteSink& sink);
Status encode_farbfeld(const Image& image, ByteSink& sink);
Status encode_qoi(const Image& image, ByteSink& sink);

// "The GIF encoder does not accept Grayscale images".
Failure refused_type(OutputFormat format, PixelType type);

}  // namespace tamrik::image
