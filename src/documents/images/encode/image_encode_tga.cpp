// TGA of our own, run-length encoded: grey (with alpha) as image type 11, RGB (with alpha) as type 10 in
// BGR(A) order, rows from the top. Packets never run across the end of a row.
#include <cstring>

#include <fmt/format.h>

#include "documents/images/encode/image_encode_bits.hpp"
#include "documents/images/encode/image_encoders.hpp"

namespace tamrik::image {
namespace {

constexpr std::uint32_t kLargestSide = 65535;
constexpr std::uint8_t kColourRle = 10;
constexpr std::uint8_t kGreyRle = 11;
constexpr std::uint8_t kTopLeft = 0x20;
constexpr unsigned kMaxPacket = 128;

// One row's pixels in file order (BGR(A) or grey(+alpha)), run-length packed onto `out`.
void pack_row(const char* pixels, std::uint32_t width, unsigned size, std::string& out) {
    std::uint32_t x = 0;
    auto same = [&](std::uint32_t a, std::uint32_t b) { return std::memcmp(pixels + a * size, pixels + b * size, size) == 0; };
    while (x < width) {
        std::uint32_t run = 1;
        while (x + run < width && run < kMaxPacket && same(x, x + run)) ++run;
        if (run > 1) {
            out.push_back(static_cast<char>(0x80 | (run - 1)));
            out.append(pixels + x * size, size);
            x += run;
            continue;
        }
        // Raw pixels up to the start of the next run of two or more.
        std::uint32_t count = 1;
        while (x + count < width && count < kMaxPacket && !(x + count + 1 < width && same(x + count, x + count + 1))) ++count;
        out.push_back(static_cast<char>(count - 1));
        out.append(pixels + x * size, static_cast<std::size_t>(count) * size);
        x += count;
    }
}

}  // namespace

Status encode_tga(const Image& image, ByteSink& sink) {
    const PixelLayout l = layout(image.type());
    if (l.kind != SampleKind::U8) return refused_type(OutputFormat::Tga, image.type());
    if (image.width() > kLargestSide || image.height() > kLargestSide)
        return Failure{fmt::format("The TGA encoder cannot write an image of {}x{} pixels: width and height must each be at most {}",
                                   image.width(), image.height(), kLargestSide)};
    std::string head;
    head.push_back('\0');  // no image id
    head.push_back('\0');  // no colour map
    head.push_back(static_cast<char>(l.grey ? kGreyRle : kColourRle));
    head.append(5, '\0');  // colour map: first entry, length, entry size (no map)
    put_le16(head, 0);
    put_le16(head, 0);
    put_le16(head, image.width());
    put_le16(head, image.height());
    head.push_back(static_cast<char>(l.channels * 8));
    head.push_back(static_cast<char>((l.alpha ? 8 : 0) | kTopLeft));
    if (auto failed = sink.write(head)) return failed;

    const unsigned size = l.channels;
    const std::size_t stride = static_cast<std::size_t>(image.width()) * size;
    std::string pixels(stride, '\0');
    std::string packed;
    for (std::uint32_t y = 0; y < image.height(); ++y) {
        const std::uint8_t* p = image.u8().data() + y * stride;
        std::memcpy(pixels.data(), p, stride);
        if (!l.grey)
            for (std::size_t i = 0; i < stride; i += size) std::swap(pixels[i], pixels[i + 2]);
        packed.clear();
        pack_row(pixels.data(), image.width(), size, packed);
        if (auto failed = sink.write(packed)) return failed;
    }
    return std::nullopt;
}

}  // namespace tamrik::image
