// ICO of our own: an icon directory with one entry whose image is a PNG file. Width and height must each
// be 1 to 256 (256 is stored as 0 in the directory). Integer types as PNG takes them; floats are refused.
#include <fmt/format.h>

#include "documents/images/encode/image_encode_bits.hpp"
#include "documents/images/encode/image_encoders.hpp"

namespace tamrik::image {
namespace {

constexpr std::uint32_t kLargestSide = 256;
constexpr std::uint32_t kDirectoryBytes = 6 + 16;

}  // namespace

Status encode_ico(const Image& image, ByteSink& sink) {
    if (image.width() < 1 || image.width() > kLargestSide)
        return Failure{fmt::format("the image width must be `1..=256`, instead width {} was provided", image.width())};
    if (image.height() < 1 || image.height() > kLargestSide)
        return Failure{fmt::format("the image height must be `1..=256`, instead height {} was provided", image.height())};
    if (layout(image.type()).kind == SampleKind::F32) return refused_type(OutputFormat::Ico, image.type());
    MemorySink png;
    if (auto failed = encode_png(image, png)) return failed;
    std::string head;
    put_le16(head, 0);  // reserved
    put_le16(head, 1);  // an icon, not a cursor
    put_le16(head, 1);  // one image
    head.push_back(static_cast<char>(image.width() == kLargestSide ? 0 : image.width()));
    head.push_back(static_cast<char>(image.height() == kLargestSide ? 0 : image.height()));
    head.push_back('\0');  // no palette
    head.push_back('\0');  // reserved
    put_le16(head, 1);     // colour planes
    put_le16(head, bytes_per_pixel(image.type()) * 8);
    put_le32(head, static_cast<std::uint32_t>(png.bytes().size()));
    put_le32(head, kDirectoryBytes);
    if (auto failed = sink.write(head)) return failed;
    return sink.write(png.bytes());
}

}  // namespace tamrik::image
