// JPEG through libjpeg-turbo: grey files give grey, every other colour space 8-bit RGB (CMYK and YCCK are
// converted here, libjpeg leaves them as inks). A file cut inside its image data is refused rather than
// answered with the grey rows libjpeg fills in; a file missing only its end marker still decodes.
#include <cstdio>
// jpeglib.h needs FILE and size_t declared first.
#include <jerror.h>
#include <jpeglib.h>

#include <csetjmp>
#include <vector>

#include <fmt/format.h>

#include "documents/images/decode/image_decoders.hpp"

namespace tamrik::image {
namespace {

struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = "";
    bool hit_end = false;    // the data ran out and libjpeg made up an end marker
    bool cut_scan = false;   // ... while the entropy-coded data of a scan was still being read
};

void on_error(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->message);
    std::longjmp(errors->jump, 1);
}

void on_message(j_common_ptr cinfo, int level) {
    if (level >= 0) return;  // trace messages
    auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    if (cinfo->err->msg_code == JWRN_JPEG_EOF) errors->hit_end = true;
    if (cinfo->err->msg_code == JWRN_HIT_MARKER) errors->cut_scan = true;
}

struct Header {
    JDIMENSION width, height;
    int components;
    J_COLOR_SPACE space;
};

// The part under libjpeg's long jump: no object with a destructor lives here.
template <typename Allocate>
bool read_jpeg(jpeg_decompress_struct& cinfo, JpegErrors& errors, Bytes bytes, Allocate& allocate) {
    if (setjmp(errors.jump)) return false;
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    if (cinfo.jpeg_color_space == JCS_GRAYSCALE) cinfo.out_color_space = JCS_GRAYSCALE;
    else if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) cinfo.out_color_space = JCS_CMYK;
    else cinfo.out_color_space = JCS_RGB;
    // The size is known from the header: refuse a huge image before libjpeg sets up its buffers.
    if (!allocate(Header{cinfo.image_width, cinfo.image_height, 0, cinfo.out_color_space}, nullptr)) return false;
    jpeg_start_decompress(&cinfo);
    Header header{cinfo.output_width, cinfo.output_height, cinfo.output_components, cinfo.out_color_space};
    JSAMPROW row = nullptr;
    while (cinfo.output_scanline < cinfo.output_height) {
        if (!allocate(header, &row)) return false;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    return true;
}

// CMYK as Adobe writes it (inverted inks) or plain, to RGB.
void cmyk_to_rgb(const std::uint8_t* cmyk, std::uint8_t* rgb, std::size_t pixels, bool inverted) {
    for (std::size_t i = 0; i < pixels; ++i, cmyk += 4, rgb += 3) {
        unsigned k = inverted ? cmyk[3] : 255u - cmyk[3];
        for (int c = 0; c < 3; ++c) {
            unsigned v = inverted ? cmyk[c] : 255u - cmyk[c];
            rgb[c] = static_cast<std::uint8_t>((v * k + 127) / 255);
        }
    }
}

}  // namespace

Result<Image> decode_jpeg(Bytes bytes) {
    if (bytes.size() < 3 || bytes[0] != 0xFF || bytes[1] != 0xD8) return Failure{"the data is not a JPEG file (no start-of-image marker)"};
    jpeg_decompress_struct cinfo{};
    JpegErrors errors{};
    cinfo.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = on_error;
    errors.manager.emit_message = on_message;
    jpeg_create_decompress(&cinfo);
    struct Release {
        jpeg_decompress_struct* cinfo;
        ~Release() { jpeg_destroy_decompress(cinfo); }
    } release{&cinfo};

    std::optional<Result<Image>> image;
    std::vector<std::uint8_t> inks;  // one CMYK row
    std::uint32_t next_row = 0;
    auto allocate = [&](const Header& header, JSAMPROW* row) {
        if (!row) {  // the size check before decoding
            PixelType type = header.space == JCS_GRAYSCALE ? PixelType::L8 : PixelType::Rgb8;
            auto bytes_needed = image_bytes(header.width, header.height, type);
            if (!bytes_needed || *bytes_needed > kDecodeLimitBytes) {
                image.emplace(Image::allocate(header.width, header.height, type));
                return false;
            }
            return true;
        }
        if (!image) {
            image.emplace(Image::allocate(header.width, header.height, header.components == 1 ? PixelType::L8 : PixelType::Rgb8));
            if (!*image) return false;
            if (header.components == 4) inks.resize(static_cast<std::size_t>(header.width) * 4);
        } else if (header.components == 4 && next_row > 0) {
            std::size_t w = (**image).width();
            cmyk_to_rgb(inks.data(), (**image).u8().data() + (next_row - 1) * w * 3, w, cinfo.saw_Adobe_marker);
        }
        std::size_t stride = static_cast<std::size_t>(header.width) * (header.components == 1 ? 1 : 3);
        *row = header.components == 4 ? inks.data() : (**image).u8().data() + next_row * stride;
        ++next_row;
        return true;
    };
    bool read = read_jpeg(cinfo, errors, bytes, allocate);
    if (image && !*image) return Failure{image->error()};
    if (!read) return Failure{errors.message[0] ? std::string(errors.message) : std::string("damaged JPEG data")};
    if (!image) return Failure{"the JPEG file holds no image rows"};
    if (cinfo.output_components == 4 && next_row > 0) {
        std::size_t w = (**image).width();
        cmyk_to_rgb(inks.data(), (**image).u8().data() + (next_row - 1) * w * 3, w, cinfo.saw_Adobe_marker);
    }
    if (errors.hit_end && errors.cut_scan) return Failure{"the file ends inside the image data (truncated JPEG)"};
    return std::move(*image);
}

}  // namespace tamrik::image
