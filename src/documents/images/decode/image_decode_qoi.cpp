// QOI through the reference qoi.h: 8-bit RGB or RGBA as the header's channel count says.
#include <cstdlib>
#include <memory>

#define QOI_IMPLEMENTATION
#define QOI_NO_STDIO
#include <qoi.h>

#include "documents/images/decode/image_decoders.hpp"

namespace tamrik::image {

Result<Image> decode_qoi(Bytes bytes) {
    constexpr std::size_t kHeader = 14, kEnd = 8;
    if (bytes.size() < kHeader + kEnd || !starts_with(bytes, "qoif")) return Failure{"the data is not a QOI file (no qoif header)"};
    const std::uint32_t width = load_be32(bytes.data() + 4), height = load_be32(bytes.data() + 8);
    const unsigned channels = bytes[12];
    if (channels != 3 && channels != 4) return Failure{"damaged QOI header: the channel count is neither 3 nor 4"};
    if (width == 0 || height == 0) return Failure{"damaged QOI header: the image has no pixels"};
    // The image and qoi.h's own buffer of the same size, charged before either is made.
    const PixelType type = channels == 4 ? PixelType::Rgba8 : PixelType::Rgb8;
    DecodeBudget budget;
    if (auto refused = budget.charge_pixels(width, height, 2 * std::uint64_t{bytes_per_pixel(type)},
                                            "the image and qoi.h's copy of it"))
        return *refused;
    // The shortest data for so many pixels is runs of 62 in a byte each: a header that claims more pixels
    // than the data can hold fails before anything is made.
    constexpr std::uint64_t kLongestRun = 62;
    const std::uint64_t pixel_count = std::uint64_t{width} * height;
    if ((pixel_count + kLongestRun - 1) / kLongestRun > bytes.size() - kHeader - kEnd)
        return Failure{"damaged QOI data: the file is too short for the pixels its header claims"};
    auto made = Image::allocate(width, height, type);
    if (!made) return made;
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) return Failure{"the QOI file is too large for the decoder"};
    qoi_desc desc{};
    std::unique_ptr<void, void (*)(void*)> pixels(qoi_decode(bytes.data(), static_cast<int>(bytes.size()), &desc, static_cast<int>(channels)), std::free);
    if (!pixels) return Failure{"damaged QOI data"};
    std::memcpy(made->u8().data(), pixels.get(), made->u8().size());
    return made;
}

}  // namespace tamrik::image
