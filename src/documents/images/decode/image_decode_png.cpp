// PNG through libpng. Palettes, low bit depths and tRNS transparency are expanded, so the result is grey
// or RGB, with alpha when the file has it, in 8 or 16 bits; no gamma is applied.
#include <png.h>

#include <csetjmp>
#include <vector>

#include <fmt/format.h>

#include "documents/images/decode/image_decoders.hpp"
#include "documents/images/decode/image_signature.hpp"

namespace tamrik::image {
namespace {

struct PngSource {
    Bytes bytes;
    std::size_t position = 0;
};

struct PngState {
    char message[256] = "";
};

void read_bytes(png_structp png, png_bytep out, png_size_t length) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (length > source->bytes.size() - source->position) png_error(png, "the file ends inside the image data");
    std::memcpy(out, source->bytes.data() + source->position, length);
    source->position += length;
}

void on_error(png_structp png, png_const_charp message) {
    auto* state = static_cast<PngState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", message);
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// What libpng must be told before the pixel rows are read, and what they turn out to be.
struct Header {
    png_uint_32 width = 0, height = 0;
    int bit_depth = 0, color_type = 0;
    int passes = 1;
};

// The part with libpng's long jump back on error: nothing here owns a resource, so the jump skips no
// destructor. The image's storage is made by the caller's `allocate` between the header and the rows.
template <typename Allocate>
bool read_png(png_structp png, png_infop info, Allocate& allocate, std::vector<png_bytep>& rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    int color_type = png_get_color_type(png, info);
    int bit_depth = png_get_bit_depth(png, info);
    if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (bit_depth == 16) png_set_swap(png);  // samples in the machine's order (little-endian here)
    Header header;
    header.passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    header.width = png_get_image_width(png, info);
    header.height = png_get_image_height(png, info);
    header.bit_depth = png_get_bit_depth(png, info);
    header.color_type = png_get_color_type(png, info);
    if (!allocate(header, rows)) return false;
    png_read_image(png, rows.data());
    return true;
}

}  // namespace

Result<Image> decode_png(Bytes bytes) {
    if (auto refused = check_signature(InputFormat::Png, bytes)) return *refused;
    PngState state;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, on_error, on_warning);
    if (!png) return Failure{"libpng could not start"};
    png_infop info = png_create_info_struct(png);
    struct Release {
        png_structp* png;
        png_infop* info;
        ~Release() { png_destroy_read_struct(png, info, nullptr); }
    } release{&png, &info};
    if (!info) return Failure{"libpng could not start"};

    PngSource source{bytes};
    png_set_read_fn(png, &source, read_bytes);
    std::optional<Result<Image>> image;
    auto allocate = [&](const Header& header, std::vector<png_bytep>& rows) {
        bool grey = !(header.color_type & PNG_COLOR_MASK_COLOR);
        bool alpha = header.color_type & PNG_COLOR_MASK_ALPHA;
        SampleKind kind = header.bit_depth == 16 ? SampleKind::U16 : SampleKind::U8;
        image.emplace(Image::allocate(header.width, header.height, pixel_type(grey, alpha, kind)));
        if (!*image) return false;
        Image& made = **image;
        std::size_t stride = static_cast<std::size_t>(made.width()) * bytes_per_pixel(made.type());
        auto* base = kind == SampleKind::U16 ? reinterpret_cast<png_bytep>(made.u16().data()) : made.u8().data();
        rows.resize(made.height());
        for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = base + y * stride;
        return true;
    };
    std::vector<png_bytep> rows;
    bool read = read_png(png, info, allocate, rows);
    if (image && !*image) return Failure{image->error()};
    if (!read) return Failure{state.message[0] ? std::string(state.message) : std::string("damaged PNG data")};
    return std::move(*image);
}

}  // namespace tamrik::image
