// AVIF through libavif (with the AV1 encoder it was built with): speed 4 and quality 80 for colour and
// alpha. This libavif takes quantizers (0 best .. 63 worst) rather than a quality; quality q maps to the
// quantizer (100 - q) * 63 / 100 rounded, 13 for 80, used as both the lowest and the highest. Colour is
// full-range YUV 4:4:4, 8 bits deep for 8-bit images and 10 bits for 16-bit ones; grey is repeated into
// RGB; floats are refused.
#include <avif/avif.h>

#include <memory>
#include <string>

#include <fmt/format.h>

#include "documents/images/encode/image_encoders.hpp"
#include "documents/images/pixels/image_pixel_convert.hpp"
#include "support/memory/shared_library.hpp"
#include "support/threads/available_cpus.hpp"

namespace tamrik::image {
namespace {

constexpr int kSpeed = 4;
constexpr int kQuality = 80;
constexpr int kQuantizer = ((100 - kQuality) * AVIF_QUANTIZER_WORST_QUALITY + 50) / 100;

// libavif is opened on the first AVIF written rather than linked: with the AV1 encoders and decoders it
// brings (aom, rav1e, SVT-AV1, dav1d, libgav1, libyuv, Abseil) it is two dozen libraries, a third of the
// libraries a headless process of ours would load and relocate at every start. In the window shell WebKit
// has usually loaded it already. The calls below go through the functions looked up here.
#define TAMRIK_AVIF_FUNCTIONS(X)                                                                           \
    X(ImageCreate) X(ImageDestroy) X(RGBImageSetDefaults) X(ImageRGBToYUV) X(EncoderCreate) X(EncoderDestroy) \
    X(EncoderWrite) X(RWDataFree) X(ResultToString)

struct Avif {
#define TAMRIK_AVIF_POINTER(name) decltype(&::avif##name) name = nullptr;
    TAMRIK_AVIF_FUNCTIONS(TAMRIK_AVIF_POINTER)
#undef TAMRIK_AVIF_POINTER
    std::string error;  // why the library is not there; empty once it is
};

// The file name (with the major version) of the library the header belongs to, found at configuration.
constexpr const char* kAvifLibrary = TAMRIK_AVIF_LIBRARY;

Avif open_avif() {
    Avif avif;
    shared_library::Opened library = shared_library::open(kAvifLibrary, "AVIF");
#define TAMRIK_AVIF_LOOKUP(name) TAMRIK_FIND_FUNCTION(library, avif, "avif", name)
    TAMRIK_AVIF_FUNCTIONS(TAMRIK_AVIF_LOOKUP)
#undef TAMRIK_AVIF_LOOKUP
    return avif;
}

// The library, opened once by the first caller.
const Avif& avif_library() {
    static const Avif library = open_avif();
    return library;
}

Failure avif_failure(std::string_view step, avifResult result) {
    return Failure{
        fmt::format("Could not encode the AVIF image: {} ({})", step, avif_library().ResultToString(result))};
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
    const Avif& lib = avif_library();
    if (!lib.error.empty()) return Failure{"Could not encode the AVIF image: " + lib.error};
    const bool sixteen = l.kind == SampleKind::U16;
    std::unique_ptr<avifImage, void (*)(avifImage*)> avif(
        lib.ImageCreate(source->width(), source->height(), sixteen ? 10 : 8, AVIF_PIXEL_FORMAT_YUV444), lib.ImageDestroy);
    if (!avif) return Failure{"Could not encode the AVIF image: libavif could not start"};
    avifRGBImage rgb;
    lib.RGBImageSetDefaults(&rgb, avif.get());
    rgb.format = l.alpha ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
    rgb.depth = sixteen ? 16 : 8;
    rgb.pixels = sixteen ? reinterpret_cast<std::uint8_t*>(const_cast<std::uint16_t*>(source->u16().data()))
                         : const_cast<std::uint8_t*>(source->u8().data());
    rgb.rowBytes = source->width() * bytes_per_pixel(source->type());
    if (avifResult result = lib.ImageRGBToYUV(avif.get(), &rgb); result != AVIF_RESULT_OK)
        return avif_failure("the colours could not be converted", result);

    std::unique_ptr<avifEncoder, void (*)(avifEncoder*)> encoder(lib.EncoderCreate(), lib.EncoderDestroy);
    if (!encoder) return Failure{"Could not encode the AVIF image: libavif could not start its encoder"};
    encoder->speed = kSpeed;
    encoder->minQuantizer = encoder->maxQuantizer = kQuantizer;
    encoder->minQuantizerAlpha = encoder->maxQuantizerAlpha = kQuantizer;
    encoder->maxThreads = static_cast<int>(cpus::available());
    avifRWData out = AVIF_DATA_EMPTY;
    struct Free {
        avifRWData* data;
        ~Free() { avif_library().RWDataFree(data); }
    } free_out{&out};
    if (avifResult result = lib.EncoderWrite(encoder.get(), avif.get(), &out); result != AVIF_RESULT_OK)
        return avif_failure("the encoder failed", result);
    return sink.write(std::string_view(reinterpret_cast<const char*>(out.data), out.size));
}

}  // namespace tamrik::image
