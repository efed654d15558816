// farbfeld, read here: "farbfeld", width and height as big-endian 32-bit numbers, then 16-bit
// big-endian RGBA; always 16-bit RGBA.
#include "documents/images/decode/image_decoders.hpp"
#include "documents/images/decode/image_signature.hpp"

namespace tamrik::image {

Result<Image> decode_farbfeld(Bytes bytes) {
    if (auto refused = check_signature(InputFormat::Farbfeld, bytes)) return *refused;
    const std::uint32_t width = load_be32(bytes.data() + 8), height = load_be32(bytes.data() + 12);
    if (width == 0 || height == 0) return Failure{"the farbfeld image has no pixels"};
    auto made = Image::allocate(width, height, PixelType::Rgba16);
    if (!made) return made;
    auto samples = made->u16();
    if (samples.size() > (bytes.size() - 16) / 2) return Failure{"the file ends inside the farbfeld pixel data"};
    const std::uint8_t* in = bytes.data() + 16;
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = load_be16(in + i * 2);
    return made;
}

}  // namespace tamrik::image
