#include "documents/images/encode/image_encode.hpp"

#include <fmt/format.h>

#include "documents/images/encode/image_encoders.hpp"
#include "documents/images/pixels/image_pixel_convert.hpp"

namespace tamrik::image {
namespace {

// The pixel type a format turns the image into before encoding; none when it takes the image as it is.
std::optional<PixelType> conversion_before(OutputFormat format, PixelType type) {
    const PixelLayout l = layout(type);
    switch (format) {
        case OutputFormat::Jpeg: {
            // Alpha is dropped; grey stays grey, everything else becomes 8-bit RGB.
            PixelType to = l.grey ? PixelType::L8 : PixelType::Rgb8;
            return to == type ? std::nullopt : std::optional(to);
        }
        case OutputFormat::Webp:
        case OutputFormat::Bmp:
        case OutputFormat::Tga:
            return l.kind == SampleKind::U8 ? std::nullopt : std::optional(eight_bit(type));
        default: return std::nullopt;
    }
}

Status encode_as(const Image& image, OutputFormat format, ByteSink& sink) {
    switch (format) {
        case OutputFormat::Png: return encode_png(image, sink);
        case OutputFormat::Jpeg: return encode_jpeg(image, sink);
        case OutputFormat::Gif: return encode_gif(image, sink);
        case OutputFormat::Webp: return encode_webp(image, sink);
        case OutputFormat::Bmp: return encode_bmp(image, sink);
        case OutputFormat::Tiff: return encode_tiff(image, sink);
        case OutputFormat::Ico: return encode_ico(image, sink);
        case OutputFormat::Avif: return encode_avif(image, sink);
        case OutputFormat::Pnm: return encode_pnm(image, sink);
        case OutputFormat::Tga: return encode_tga(image, sink);
        case OutputFormat::Hdr: return encode_hdr(image, sink);
        case OutputFormat::Exr: return encode_exr(image, sink);
        case OutputFormat::Farbfeld: return encode_farbfeld(image, sink);
        case OutputFormat::Qoi: return encode_qoi(image, sink);
    }
    return Failure{"no encoder"};
}

}  // namespace

Failure refused_type(OutputFormat format, PixelType type) {
    return Failure{fmt::format("The {} encoder does not accept {} images", output_format_label(format), describe(type))};
}

Status encode_image(const Image& image, OutputFormat format, ByteSink& sink) {
    // The icon's own size rule words this case itself.
    if ((image.width() == 0 || image.height() == 0) && format != OutputFormat::Ico)
        return Failure{fmt::format("The {} encoder cannot write an image of {}x{} pixels: it has no pixels",
                                   output_format_label(format), image.width(), image.height())};
    if (auto to = conversion_before(format, image.type())) {
        auto converted = convert_image(image, *to);
        if (!converted) return converted.error();
        return encode_as(*converted, format, sink);
    }
    return encode_as(image, format, sink);
}

}  // namespace tamrik::image
