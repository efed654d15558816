// QOI through the reference qoi.h: 8-bit RGB or RGBA; 8-bit grey is repeated into RGB (losslessly). The
// format holds 8-bit samples only, so 16-bit and float images are refused.
#include <cstdlib>
#include <memory>

#include <qoi.h>

#include "documents/images/encode/image_encoders.hpp"
#include "documents/images/pixels/image_pixel_convert.hpp"

namespace tamrik::image {

Status encode_qoi(const Image& image, ByteSink& sink) {
    const PixelLayout l = layout(image.type());
    if (l.kind != SampleKind::U8) return refused_type(OutputFormat::Qoi, image.type());
    const Image* source = &image;
    Result<Image> spread = Failure{};
    if (l.grey) {
        spread = convert_image(image, l.alpha ? PixelType::Rgba8 : PixelType::Rgb8);
        if (!spread) return spread.error();
        source = &*spread;
    }
    qoi_desc desc{};
    desc.width = source->width();
    desc.height = source->height();
    desc.channels = static_cast<unsigned char>(source->channels());
    desc.colorspace = QOI_SRGB;
    int length = 0;
    std::unique_ptr<void, void (*)(void*)> encoded(qoi_encode(source->u8().data(), &desc, &length), std::free);
    if (!encoded) return Failure{"Could not encode the QOI image: the encoder refused it (more than 400 million pixels?)"};
    return sink.write(std::string_view(static_cast<const char*>(encoded.get()), static_cast<std::size_t>(length)));
}

}  // namespace tamrik::image
