// PNG through libpng: the fastest zlib level with libpng's adaptive choice of filter for each row; no
// ICC profile, EXIF or other ancillary chunk. Grey, grey with alpha, RGB and RGB with alpha in 8 or 16
// bits; floats are refused.
#include <png.h>

#include <csetjmp>
#include <cstdio>

#include "documents/images/encode/image_encoders.hpp"

namespace tamrik::image {
namespace {

struct PngWriter {
    ByteSink* sink;
    Status failure;
    char message[256] = "";
};

void write_bytes(png_structp png, png_bytep data, png_size_t length) {
    auto* writer = static_cast<PngWriter*>(png_get_io_ptr(png));
    writer->failure = writer->sink->write(std::string_view(reinterpret_cast<const char*>(data), length));
    if (writer->failure) png_error(png, "write failed");
}

void flush_nothing(png_structp) {}

void on_error(png_structp png, png_const_charp message) {
    auto* writer = static_cast<PngWriter*>(png_get_error_ptr(png));
    std::snprintf(writer->message, sizeof writer->message, "%s", message);
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

int color_type_of(PixelLayout l) {
    if (l.grey) return l.alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY;
    return l.alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
}

// The part with libpng's long jump back on error: it owns nothing, so the jump skips no destructor.
bool write_png(png_structp png, png_infop info, const Image& image) {
    if (setjmp(png_jmpbuf(png))) return false;
    const PixelLayout l = layout(image.type());
    const bool sixteen = l.kind == SampleKind::U16;
    png_set_IHDR(png, info, image.width(), image.height(), sixteen ? 16 : 8, color_type_of(l), PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_write_info(png, info);
    if (sixteen) png_set_swap(png);  // the samples are in the machine's (little-endian) order
    const std::size_t stride = static_cast<std::size_t>(image.width()) * bytes_per_pixel(image.type());
    const auto* base = sixteen ? reinterpret_cast<const std::uint8_t*>(image.u16().data()) : image.u8().data();
    for (std::uint32_t y = 0; y < image.height(); ++y) png_write_row(png, base + y * stride);
    png_write_end(png, info);
    return true;
}

}  // namespace

Status encode_png(const Image& image, ByteSink& sink) {
    if (layout(image.type()).kind == SampleKind::F32) return refused_type(OutputFormat::Png, image.type());
    PngWriter writer{&sink, std::nullopt};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &writer, on_error, on_warning);
    if (!png) return Failure{"libpng could not start"};
    png_infop info = png_create_info_struct(png);
    struct Release {
        png_structp* png;
        png_infop* info;
        ~Release() { png_destroy_write_struct(png, info); }
    } release{&png, &info};
    if (!info) return Failure{"libpng could not start"};
    png_set_write_fn(png, &writer, write_bytes, flush_nothing);
    if (write_png(png, info, image)) return std::nullopt;
    if (writer.failure) return writer.failure;
    return Failure{std::string("Could not encode the PNG image: ") + writer.message};
}

}  // namespace tamrik::image
