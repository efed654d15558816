// The PNM family of our own: grey as PGM (P5), RGB as PPM (P6), either with alpha as PAM (P7), with a
// maximum of 255 or 65535 (16-bit samples big-endian). Floats are refused.
#include <fmt/format.h>

#include "documents/images/encode/image_encode_bits.hpp"
#include "documents/images/encode/image_encoders.hpp"

namespace tamrik::image {

Status encode_pnm(const Image& image, ByteSink& sink) {
    const PixelLayout l = layout(image.type());
    if (l.kind == SampleKind::F32) return refused_type(OutputFormat::Pnm, image.type());
    const bool sixteen = l.kind == SampleKind::U16;
    const unsigned maximum = sixteen ? 65535 : 255;
    std::string head;
    if (l.alpha)
        head = fmt::format("P7\nWIDTH {}\nHEIGHT {}\nDEPTH {}\nMAXVAL {}\nTUPLTYPE {}\nENDHDR\n", image.width(), image.height(), l.channels,
                           maximum, l.grey ? "GRAYSCALE_ALPHA" : "RGB_ALPHA");
    else
        head = fmt::format("{}\n{} {}\n{}\n", l.grey ? "P5" : "P6", image.width(), image.height(), maximum);
    if (auto failed = sink.write(head)) return failed;
    const std::size_t stride = static_cast<std::size_t>(image.width()) * l.channels;
    if (!sixteen) {
        for (std::uint32_t y = 0; y < image.height(); ++y)
            if (auto failed = sink.write(std::string_view(reinterpret_cast<const char*>(image.u8().data() + y * stride), stride)))
                return failed;
        return std::nullopt;
    }
    std::string row(stride * 2, '\0');
    for (std::uint32_t y = 0; y < image.height(); ++y) {
        store_be16(image.u16().subspan(y * stride, stride), row);
        if (auto failed = sink.write(row)) return failed;
    }
    return std::nullopt;
}

}  // namespace tamrik::image
