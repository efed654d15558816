/*
 * Maps format names to output formats and formats to display labels, and picks the format for a
 * file about to be written. An explicit format name decides alone; without one, the extension of
 * the output path goes through the same name table. Both routes end in a format or in a failure
 * that quotes the rejected text and suggests common names.
 */
#include "documents/images/encode/image_output_format.hpp"

#include <array>

#include <fmt/format.h>

#include "support/io/file_system.hpp"
#include "support/text/ascii.hpp"

namespace tamrik::image {
namespace {

// Several names may share one format, as jpg and jpeg do. The names are stored without a dot, and
// a new alias needs the array size raised with it.
constexpr std::array<ascii::Named<OutputFormat>, 20> kNames = {{
    {"png", OutputFormat::Png},       {"jpg", OutputFormat::Jpeg}, {"jpeg", OutputFormat::Jpeg}, {"gif", OutputFormat::Gif},
    {"webp", OutputFormat::Webp},     {"bmp", OutputFormat::Bmp},  {"tiff", OutputFormat::Tiff}, {"tif", OutputFormat::Tiff},
    {"ico", OutputFormat::Ico},       {"avif", OutputFormat::Avif}, {"pbm", OutputFormat::Pnm},  {"pam", OutputFormat::Pnm},
    {"ppm", OutputFormat::Pnm},       {"pgm", OutputFormat::Pnm},  {"pnm", OutputFormat::Pnm},   {"tga", OutputFormat::Tga},
    {"hdr", OutputFormat::Hdr},       {"exr", OutputFormat::Exr},  {"ff", OutputFormat::Farbfeld}, {"qoi", OutputFormat::Qoi},
}};

// The formats the failure texts advertise; the other accepted names are not listed.
constexpr std::string_view kAdvertised = "use png, jpg, webp, gif, bmp, tiff, ico or avif";

}  // namespace

std::optional<OutputFormat> output_format_named(std::string_view name) {
    return ascii::find_nocase(kNames, name);
}

std::string_view output_format_label(OutputFormat format) {
    switch (format) {
        case OutputFormat::Png: return "PNG";
        case OutputFormat::Jpeg: return "JPEG";
        case OutputFormat::Gif: return "GIF";
        case OutputFormat::Webp: return "WebP";
        case OutputFormat::Bmp: return "BMP";
        case OutputFormat::Tiff: return "TIFF";
        case OutputFormat::Ico: return "ICO";
        case OutputFormat::Avif: return "AVIF";
        case OutputFormat::Pnm: return "PNM";
        case OutputFormat::Tga: return "TGA";
        case OutputFormat::Hdr: return "Radiance HDR";
        case OutputFormat::Exr: return "OpenEXR";
        case OutputFormat::Farbfeld: return "farbfeld";
        case OutputFormat::Qoi: return "QOI";
    }
    // Reached only by a value outside the enumeration. The switch has no default, so compilers can
    // warn when a new format lacks a label.
    return "image";
}

// A given format wins over the path: "png" with "out.jpg" yields Png. An unknown format fails at
// once, without falling back to the extension.
Result<OutputFormat> output_image_format(std::string_view output_path, const std::optional<std::string>& format) {
    if (format) {
        if (auto found = output_format_named(*format)) return *found;
        return Failure{fmt::format("Unsupported format '{}': {}", *format, kAdvertised)};
    }
    auto extension = fs::extension(output_path);
    // A path without an extension is looked up as an empty name, which the table does not hold, so
    // it ends in the failure below.
    if (auto found = output_format_named(extension.value_or(std::string_view()))) return *found;
    return Failure{fmt::format("Unsupported image extension in output_path '{}': {}", output_path, kAdvertised)};
}

}  // namespace tamrik::image
