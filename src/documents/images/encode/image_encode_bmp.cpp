// BMP of our own: 8-bit grey as 8 bits a pixel with a grey palette, RGB as 24 bits, grey or RGB with alpha
// as 32-bit BGRA with the channel masks in a version 4 header. Rows bottom-up, each padded to 4 bytes.
#include <fmt/format.h>

#include "documents/images/encode/image_encode_bits.hpp"
#include "documents/images/encode/image_encoders.hpp"

namespace tamrik::image {
namespace {

// Sends header, palette and pixel rows to the sink in file order with no seeking back, so the
// sizes and the pixel offset are worked out before the first byte goes out. The layout's grey and
// alpha flags pick the bit depth, the header length, the palette and the branch of the pixel loop,
// so these have to change together. A failed write ends the encoding and is returned as it came.
constexpr std::uint32_t kFileHeader = 14;
constexpr std::uint32_t kInfoHeader = 40;
constexpr std::uint32_t kV4Header = 108;
constexpr std::uint32_t kBitfields = 3;
constexpr std::uint32_t kSrgbSpace = 0x73524742;  // "sRGB"
constexpr std::int32_t kPixelsPerMetre = 2835;       // 72 dots an inch

}  // namespace

Status encode_bmp(const Image& image, ByteSink& sink) {
    const PixelLayout l = layout(image.type());
    if (l.kind != SampleKind::U8) return refused_type(OutputFormat::Bmp, image.type());
    const unsigned bits = l.alpha ? 32 : l.grey ? 8 : 24;
    const std::uint32_t header = l.alpha ? kV4Header : kInfoHeader;
    const std::uint32_t palette = l.grey && !l.alpha ? 256 * 4 : 0;
    // Rounds the row up to whole 32-bit words: 3 RGB pixels are 72 bits, (72 + 31) / 32 * 4 = 12
    // bytes, 3 of them padding. The 64-bit product cannot wrap.
    const std::uint64_t row_bytes = (static_cast<std::uint64_t>(image.width()) * bits + 31) / 32 * 4;
    const std::uint64_t data_bytes = row_bytes * image.height();
    const std::uint64_t file_bytes = kFileHeader + header + palette + data_bytes;
    // The header holds sizes in 32 bits and the sides as signed numbers, so this has to precede
    // the narrowing casts below.
    if (file_bytes > UINT32_MAX || image.width() > INT32_MAX || image.height() > INT32_MAX)
        return Failure{fmt::format("The BMP encoder cannot write an image of {}x{} pixels: the file would exceed 4 GiB", image.width(),
                                   image.height())};
    std::string head;
    head += "BM";
    put_le32(head, static_cast<std::uint32_t>(file_bytes));
    put_le32(head, 0);
    // Where the pixels start: 14 + 40 + 1024 = 1078 for grey, 54 for RGB, 122 with alpha.
    put_le32(head, kFileHeader + header + palette);
    put_le32(head, header);
    put_le32(head, image.width());
    put_le32(head, image.height());  // positive: bottom-up
    put_le16(head, 1);
    put_le16(head, bits);
    put_le32(head, l.alpha ? kBitfields : 0);
    put_le32(head, static_cast<std::uint32_t>(data_bytes));
    put_le32(head, kPixelsPerMetre);
    put_le32(head, kPixelsPerMetre);
    put_le32(head, palette / 4);
    put_le32(head, 0);
    if (l.alpha) {
        // Red, green, blue, alpha. Pixels are little-endian words, so the red mask 0x00FF0000
        // selects the third byte, q[2] below.
        for (std::uint32_t mask : {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u}) put_le32(head, mask);
        put_le32(head, kSrgbSpace);
        head.append(36 + 12, '\0');  // end points and gamma, unused with sRGB
    }
    for (unsigned v = 0; v < palette / 4; ++v) {
        head.append(3, static_cast<char>(v));
        head.push_back('\0');
    }
    if (auto failed = sink.write(head)) return failed;

    const unsigned channels = l.channels;
    const std::size_t stride = static_cast<std::size_t>(image.width()) * channels;
    // Reused for each row; the pixel loop stops before the padding, which therefore stays zero.
    std::string row(row_bytes, '\0');
    // Tests before decrementing, so the unsigned counter runs from height - 1 down to 0 and a
    // height of 0 writes no rows.
    for (std::uint32_t r = image.height(); r-- > 0;) {
        const std::uint8_t* p = image.u8().data() + r * stride;
        char* q = row.data();
        for (std::uint32_t x = 0; x < image.width(); ++x, p += channels) {
            if (l.grey && !l.alpha) {
                *q++ = static_cast<char>(p[0]);
            } else if (l.grey) {
                q[0] = q[1] = q[2] = static_cast<char>(p[0]);
                q[3] = static_cast<char>(p[1]);
                q += 4;
            } else {
                q[0] = static_cast<char>(p[2]);
                q[1] = static_cast<char>(p[1]);
                q[2] = static_cast<char>(p[0]);
                if (l.alpha) q[3] = static_cast<char>(p[3]);
                q += l.alpha ? 4 : 3;
            }
        }
        if (auto failed = sink.write(row)) return failed;
    }
    return std::nullopt;
}

}  // namespace tamrik::image
