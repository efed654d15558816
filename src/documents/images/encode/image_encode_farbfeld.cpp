// farbfeld of our own: "farbfeld", width and height big-endian, then 16-bit big-endian RGBA samples. Integer
// images of any layout are widened losslessly (8-bit samples times 257, grey repeated, opaque alpha);
// floats are refused.
#include <vector>

#include "documents/images/encode/image_encode_bits.hpp"
#include "documents/images/encode/image_encoders.hpp"
#include "documents/images/pixels/image_pixel_convert.hpp"

namespace tamrik::image {

Status encode_farbfeld(const Image& image, ByteSink& sink) {
    if (layout(image.type()).kind == SampleKind::F32) return refused_type(OutputFormat::Farbfeld, image.type());
    std::string head = "farbfeld";
    put_be32(head, image.width());
    put_be32(head, image.height());
    if (auto failed = sink.write(head)) return failed;
    const std::size_t samples = static_cast<std::size_t>(image.width()) * 4;
    std::vector<std::uint16_t> wide(samples);
    std::string row(samples * 2, '\0');
    for (std::uint32_t y = 0; y < image.height(); ++y) {
        convert_row(image, y, PixelType::Rgba16, std::span<std::uint16_t>(wide));
        store_be16(wide, row);
        if (auto failed = sink.write(row)) return failed;
    }
    return std::nullopt;
}

}  // namespace tamrik::image
