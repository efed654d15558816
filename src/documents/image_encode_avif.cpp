// AVIF through libavif (with the AV1 encoder it was built with): speed 4 and quality 80 for colour and
// alpha. This libavif takes quantizers (0 best .. 63 worst) rather than a quality; quality q maps to the
// quantizer (100 - q) * 63 / 100 rounded, 13 for 80, used as both the lowest and the highest. Colour is
// full-range YUV 4:4:4, 8 bits deep for 8-bit images and 10 bits for 16-bit ones; grey is repeated into
// RGB; floats are refused.
#include <avif/avif.h>

#include <memory>

#include <fmt/format.h>

#include "documents/image_encoders.hpp"
#include "documents/image_pixel_convert.hpp"
#include "support/available_cpus.hpp"

namespace tamrik::image {
namespace {

constexpr int kSpeed = 4;
constexpr int kQuality = 80;
constexpr int kQuantizer = ((100 - kQuality) * AVIF_QUANTIZER_WORST_QUALITY + 50) / 100;

Failure avif_failure(std::string_view step, avifResult result) {
    return Failure{fmt::format("Could not encode the AVIF image: {} ({})", step, avifResultToString(result))};
}

}  // namespace

Status encode_avif(const Image& image, ByteSink& sink) {
    const PixelLayout l = layout(image.type());
    if (l.kind == SampleKind::F32) return refused_type(OutputFormat::Avif, image.type());
    const Image* source = &image;
    Result<Image> spread = Failure{};
    if (l.grey) {
        spread = convert_image(image, pixel_type(false, l.alpha, l.kind));
        if (!spread) return spread.error();
        source = &*spread;
    }
    const bool sixteen = l.kind == SampleKind::U16;
    std::unique_ptr<avifImage, void (*)(avifImage*)> avif(
        avifImageCreate(source->width(), source->height(), sixteen ? 10 : 8, AVIF_PIXEL_FORMAT_YUV444), avifImageDestroy);
    if (!avif) return Failure{"Could not encode the AVIF image: libavif could not start"};
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, avif.get());
    rgb.format = l.alpha ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
    rgb.depth = sixteen ? 16 : 8;
    rgb.pixels = sixteen ? reinterpret_cast<std::uint8_t*>(const_cast<std::uint16_t*>(source->u16().data()))
                         : const_cast<std::uint8_t*>(source->u8().data());
    rgb.rowBytes = source->width() * bytes_per_pixel(source->type());
    if (avifResult result = avifImageRGBToYUV(avif.get(), &rgb); result != AVIF_RESULT_OK)
        return avif_failure("the colours could not be converted", result);

    std::unique_ptr<avifEncoder, void (*)(avifEncoder*)> encoder(avifEncoderCreate(), avifEncoderDestroy);
    if (!encoder) return Failure{"Could not encode the AVIF image: libavif could not start its encoder"};
    encoder->speed = kSpeed;
    encoder->minQuantizer = encoder->maxQuantizer = kQuantizer;
    encoder->minQuantizerAlpha = encoder->maxQuantizerAlpha = kQuantizer;
    encoder->maxThreads = static_cast<int>(cpus::available());
    avifRWData out = AVIF_DATA_EMPTY;
    struct Free {
        avifRWData* data;
        ~Free() { avifRWDataFree(data); }
    } free_out{&out};
    if (avifResult result = avifEncoderWrite(encoder.get(), avif.get(), &out); result != AVIF_RESULT_OK)
        return avif_failure("the encoder failed", result);
    return sink.write(std::string_view(reinterpret_cast<const char*>(out.data), out.size));
}

}  // namespace tamrik::image
