/*
 * Turns a path or a block of bytes into a decoded image by way of one decoder per format.
 * decode_file opens the path, picks the format from the extension, tests the first bytes against
 * that format, and only then reads the whole content and passes it to decode_bytes. decode_bytes
 * calls the decoder and puts the format's name in front of any reason it gives. The order matters
 * for the messages: a path that cannot be opened is reported as such before its extension is
 * looked at.
 */
#include "documents/images/decode/image_decode.hpp"

#include <array>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "documents/images/decode/image_decoders.hpp"
#include "documents/images/decode/image_signature.hpp"
#include "support/io/fd_io.hpp"
#include "support/io/file_system.hpp"
#include "support/text/ascii.hpp"

namespace tamrik::image {
namespace {

// Several extensions can share one decoder, as pbm, pgm, ppm, pnm and pam do. An extension that is
// not listed here is refused by decode_file, even if the content is in a readable format.
constexpr std::array<ascii::Named<InputFormat>, 19> kExtensions = {{
    {"png", InputFormat::Png},   {"jpg", InputFormat::Jpeg},     {"jpeg", InputFormat::Jpeg}, {"gif", InputFormat::Gif},
    {"webp", InputFormat::Webp}, {"bmp", InputFormat::Bmp},      {"ico", InputFormat::Ico},   {"tiff", InputFormat::Tiff},
    {"tif", InputFormat::Tiff},  {"tga", InputFormat::Tga},      {"pbm", InputFormat::Pnm},   {"pam", InputFormat::Pnm},
    {"ppm", InputFormat::Pnm},   {"pgm", InputFormat::Pnm},      {"pnm", InputFormat::Pnm},   {"hdr", InputFormat::Hdr},
    {"exr", InputFormat::Exr},   {"ff", InputFormat::Farbfeld},  {"qoi", InputFormat::Qoi},
}};

}  // namespace

std::optional<InputFormat> input_format(std::string_view extension) {
    return ascii::find_nocase(kExtensions, extension);
}

std::string_view input_format_name(InputFormat format) {
    switch (format) {
        case InputFormat::Png: return "PNG";
        case InputFormat::Jpeg: return "JPEG";
        case InputFormat::Gif: return "GIF";
        case InputFormat::Webp: return "WebP";
        case InputFormat::Bmp: return "BMP";
        case InputFormat::Ico: return "ICO";
        case InputFormat::Tiff: return "TIFF";
        case InputFormat::Tga: return "TGA";
        case InputFormat::Pnm: return "PNM";
        case InputFormat::Hdr: return "Radiance HDR";
        case InputFormat::Exr: return "OpenEXR";
        case InputFormat::Farbfeld: return "farbfeld";
        case InputFormat::Qoi: return "QOI";
    }
    // Reached only by a value outside the enumerators, since the switch has a case for each of
    // them.
    return "image";
}

namespace {

Failure decode_failure(InputFormat format, const std::string& reason) {
    return Failure{fmt::format("Could not decode the {} image: {}", input_format_name(format), reason)};
}

// Gives a view without copying, so the string must outlive each use of the result; decode_file
// keeps its strings in local variables until the decoder has returned.
Bytes bytes_of(const std::string& text) { return Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()); }

}  // namespace

Result<Image> decode_bytes(InputFormat format, Bytes bytes) {
    // The switch sits in a lambda so that the result of each decoder passes through the two checks
    // below, and the decoders need not name their format in their own messages.
    Result<Image> decoded = [&]() -> Result<Image> {
        switch (format) {
            case InputFormat::Png: return decode_png(bytes);
            case InputFormat::Jpeg: return decode_jpeg(bytes);
            case InputFormat::Gif: return decode_gif(bytes);
            case InputFormat::Webp: return decode_webp(bytes);
            case InputFormat::Bmp: return decode_bmp(bytes);
            case InputFormat::Ico: return decode_ico(bytes);
            case InputFormat::Tiff: return decode_tiff(bytes);
            case InputFormat::Tga: return decode_tga(bytes);
            case InputFormat::Pnm: return decode_pnm(bytes);
            case InputFormat::Hdr: return decode_hdr(bytes);
            case InputFormat::Exr: return decode_exr(bytes);
            case InputFormat::Farbfeld: return decode_farbfeld(bytes);
            case InputFormat::Qoi: return decode_qoi(bytes);
        }
        return Failure{"no decoder"};
    }();
    if (!decoded) return decode_failure(format, decoded.error().text);
    // Callers may therefore count on a successful image having at least one pixel in each
    // direction.
    if (decoded->width() == 0 || decoded->height() == 0) return decode_failure(format, "it has no pixels");
    return decoded;
}

Result<Image> decode_file(const std::string& path) {
    // A folder is refused with the system's own word for it, and a pipe or a device at once (it could
    // block or never end), whatever the name says.
    auto opened = fs::open_regular_for_reading(path);
    if (!opened) return opened.error();
    auto extension = fs::extension(path);
    if (!extension || extension->empty()) return Failure{std::string(kFormatUndetermined)};
    auto format = input_format(*extension);
    if (!format) {
        // AVIF gets its own message because it is an output format here, so a user may well try to
        // read such a file back.
        if (ascii::equal_nocase(*extension, "avif"))
            return Failure{"The image format AVIF can be written but not read: convert from PNG, JPEG, WebP or another readable format"};
        return Failure{fmt::format("The file extension .{} names no image format that can be read", *extension)};
    }
    // The first bytes alone tell a file that is no such image, however large it is.
    auto head = fd_io::read_at(opened->get(), 0, kSignatureBytes);
    if (!head) return head.error();
    if (auto refused = check_signature(*format, bytes_of(*head))) return decode_failure(*format, refused->text);
    // Reads through the descriptor that is already open, so the signature and the content come
    // from the same file even if the path is replaced in between.
    auto content = fs::read_open_file(opened->get());
    if (!content) return Failure{content.error()};
    return decode_bytes(*format, bytes_of(*content));
}

}  // namespace tamrik::image
