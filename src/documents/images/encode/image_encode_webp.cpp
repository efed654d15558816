// WebP through libwebp, lossless. Grey comes in as 8-bit grey and is spread to RGB, the only layouts
// WebP holds.
#include <webp/encode.h>

#include <vector>

#include <fmt/format.h>

#include "documents/images/encode/image_encoders.hpp"
#include "documents/images/pixels/image_pixel_convert.hpp"

namespace tamrik::image {
namespace {

constexpr std::uint32_t kLargestSide = WEBP_MAX_DIMENSION;

// Owns the buffer that libwebp allocates, which must go back through WebPFree. It is freed on
// every return path, and a null pointer is fine there.
struct WebpBytes {
    std::uint8_t* data = nullptr;
    ~WebpBytes() { WebPFree(data); }
};

}  // namespace

Status encode_webp(const Image& image, ByteSink& sink) {
    if (layout(image.type()).kind != SampleKind::U8) return refused_type(OutputFormat::Webp, image.type());
    if (image.width() > kLargestSide || image.height() > kLargestSide)
        return Failure{fmt::format("The WebP encoder cannot write an image of {}x{} pixels: width and height must each be at most {}",
                                   image.width(), image.height(), kLargestSide)};
    const bool alpha = layout(image.type()).alpha;
    const Image* source = &image;
    // Lives outside the branch because `source` may point into it until the encoder has run; the
    // initial failure is only a placeholder.
    Result<Image> spread = Failure{};
    if (layout(image.type()).grey) {
        spread = convert_image(image, alpha ? PixelType::Rgba8 : PixelType::Rgb8);
        if (!spread) return spread.error();
        source = &*spread;
    }
    const int width = static_cast<int>(source->width()), height = static_cast<int>(source->height());
    // Bytes from one row to the next, with no padding. The side limit checked above keeps this
    // within an int: 16383 pixels of 4 channels make 65532.
    const int stride = width * static_cast<int>(source->channels());
    WebpBytes out;
    std::size_t size = alpha ? WebPEncodeLosslessRGBA(source->u8().data(), width, height, stride, &out.data)
                             : WebPEncodeLosslessRGB(source->u8().data(), width, height, stride, &out.data);
    // libwebp reports failure as a size of zero and gives no reason.
    if (size == 0) return Failure{"Could not encode the WebP image: the encoder failed"};
    return sink.write(std::string_view(reinterpret_cast<const char*>(out.data), size));
}

}  // namespace tamrik::image
