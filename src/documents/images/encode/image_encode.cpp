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

// libwebp's lossless encoder, per pixel: its ARGB picture, the transformed copy, the hash chain and the
// backward references (some 12 bytes measured on 16-megapixel images, with room for noisier ones).
constexpr std::uint64_t kWebpEncoderBytesPerPixel = 24;
// libavif's AV1 encoder beyond the YUV planes: its frame buffers and analysis (some 35 bytes measured).
constexpr std::uint64_t kAvifEncoderBytesPerPixel = 40;

// The bytes per pixel an encoder makes beside the image it is given: its copies of the pixels (grey spread
// to colour, samples widened to floats, a palette index, colour planes, YUV planes), the output where the
// library makes it whole in memory, and the library's own pixel buffers. Encoders not named here work a row
// at a time.
std::uint64_t encoder_bytes_per_pixel(OutputFormat format, PixelType type) {
    const PixelLayout l = layout(type);
    const std::uint64_t sample = bytes_per_sample(l.kind);
    const std::uint64_t colour = (l.alpha ? 4 : 3) * sample;  // the image with its grey spread to colour
    const std::uint64_t spread = l.grey ? colour : 0;
    switch (format) {
        case OutputFormat::Gif: return 4;  // an index, and the three colour planes of the quantiser
        case OutputFormat::Qoi: return spread + (l.alpha ? 5 : 4);  // qoi.h's output, at its largest
        case OutputFormat::Webp: return spread + kWebpEncoderBytesPerPixel;
        case OutputFormat::Avif: return spread + (l.alpha ? 4 : 3) * sample + kAvifEncoderBytesPerPixel;
        case OutputFormat::Exr: return (l.alpha ? 16 : 12) * 2;  // the float copy, and the file made in memory
        // The uncompressed file made in memory, which may hold twice its size as it grows.
        case OutputFormat::Tiff: return 2 * l.channels * sample;
        default: return 0;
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
    // The image, the copy made before encoding and what the encoder makes are charged to one image budget
    // before the first of them is made.
    DecodeBudget budget;
    const auto to = conversion_before(format, image.type());
    const PixelType encoded = to.value_or(image.type());
    const std::string_view label = output_format_label(format);
    if (auto refused = budget.charge_pixels(image.width(), image.height(), bytes_per_pixel(image.type()), "the image"))
        return *refused;
    if (to)
        if (auto refused = budget.charge_pixels(image.width(), image.height(), bytes_per_pixel(*to), "its copy for the encoder"))
            return *refused;
    if (auto refused = budget.charge_pixels(image.width(), image.height(), encoder_bytes_per_pixel(format, encoded),
                                            fmt::format("the {} encoder's buffers", label)))
        return *refused;
    if (to) {
        auto converted = convert_image(image, *to);
        if (!converted) return converted.error();
        return encode_as(*converted, format, sink);
    }
    return encode_as(image, format, sink);
}

}  // namespace tamrik::image
