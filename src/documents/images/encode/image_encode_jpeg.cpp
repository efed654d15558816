// JPEG through libjpeg-turbo: baseline at quality 75, which scales every entry q of the standard tables
// (luminance and chrominance) to (q * 50 + 50) / 100; the standard Huffman tables; Y, Cb and Cr each
// sampled 1 by 1 (no chroma subsampling). Only 8-bit grey (one component) and 8-bit RGB reach here.
#include <cstdio>
// jpeglib.h needs FILE and size_t declared first.
#include <jerror.h>
#include <jpeglib.h>

#include <array>
#include <csetjmp>
#include <memory>

#include "documents/images/encode/image_encoders.hpp"

namespace tamrik::image {
namespace {

// Feeds the image to libjpeg row by row and collects the compressed bytes in a fixed buffer that
// is passed to the sink whenever it fills and once more at the end. JpegWriter is the shared
// state: the library's callbacks find it through client_data. Both a library error and a failed
// write leave the library by a long jump to write_jpeg, which returns false; encode_jpeg then
// tells the two apart by whether `failure` is set.
constexpr int kQuality = 75;
constexpr std::size_t kChunk = 8192;

struct JpegWriter {
    jpeg_error_mgr errors;
    jpeg_destination_mgr destination;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = "";
    ByteSink* sink = nullptr;
    Status failure;
    std::array<JOCTET, kChunk> buffer;
};

JpegWriter& writer_of(j_compress_ptr cinfo) { return *static_cast<JpegWriter*>(cinfo->client_data); }

// libjpeg requires that this handler does not return; its default one ends the process. The text
// is formatted before the jump, while the error's details are still at hand.
void on_error(j_common_ptr cinfo) {
    auto& writer = *static_cast<JpegWriter*>(cinfo->client_data);
    (*cinfo->err->format_message)(cinfo, writer.message);
    std::longjmp(writer.jump, 1);
}

void on_message(j_common_ptr, int) {}

void start_destination(j_compress_ptr cinfo) {
    auto& writer = writer_of(cinfo);
    writer.destination.next_output_byte = writer.buffer.data();
    writer.destination.free_in_buffer = writer.buffer.size();
}

// The callbacks have no way to return a Status, so a failure is stored and the jump abandons the
// compression.
void pass_on(j_compress_ptr cinfo, std::size_t length) {
    auto& writer = writer_of(cinfo);
    writer.failure = writer.sink->write(std::string_view(reinterpret_cast<const char*>(writer.buffer.data()), length));
    if (writer.failure) std::longjmp(writer.jump, 1);
}

boolean empty_destination(j_compress_ptr cinfo) {
    // libjpeg calls this with the buffer full and expects all of it to be taken, whatever
    // free_in_buffer says.
    pass_on(cinfo, kChunk);
    start_destination(cinfo);
    return TRUE;
}

void finish_destination(j_compress_ptr cinfo) {
    auto& writer = writer_of(cinfo);
    // Only the used part is left to write: with 8000 bytes free, 8192 - 8000 = 192.
    pass_on(cinfo, kChunk - writer.destination.free_in_buffer);
}

// The part under libjpeg's long jump: no object with a destructor lives here.
bool write_jpeg(jpeg_compress_struct& cinfo, JpegWriter& writer, const Image& image) {
    // Returns 0 when first called and 1 when a callback jumps back here. It has to run before the
    // library calls below, which may jump.
    if (setjmp(writer.jump)) return false;
    const bool grey = image.type() == PixelType::L8;
    cinfo.image_width = image.width();
    cinfo.image_height = image.height();
    cinfo.input_components = grey ? 1 : 3;
    cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    // Reads in_color_space, so that must be set already. It also resets the sampling factors,
    // quality and Huffman choice, so the settings below must follow it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, kQuality, TRUE);
    for (int c = 0; c < cinfo.num_components; ++c) {
        cinfo.comp_info[c].h_samp_factor = 1;
        cinfo.comp_info[c].v_samp_factor = 1;
    }
    cinfo.optimize_coding = FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    const std::size_t stride = static_cast<std::size_t>(image.width()) * cinfo.input_components;
    // jpeg_write_scanlines advances next_scanline itself, which is what ends the loop.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image.u8().data() + cinfo.next_scanline * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    // Flushes the remaining data through finish_destination, so a write can still fail and jump
    // from here.
    jpeg_finish_compress(&cinfo);
    return true;
}

}  // namespace

Status encode_jpeg(const Image& image, ByteSink& sink) {
    if (image.type() != PixelType::L8 && image.type() != PixelType::Rgb8) return refused_type(OutputFormat::Jpeg, image.type());
    auto writer = std::make_unique<JpegWriter>();
    writer->sink = &sink;
    jpeg_compress_struct cinfo{};
    // Fills in all the default handlers, so the two replacements have to come after it.
    cinfo.err = jpeg_std_error(&writer->errors);
    writer->errors.error_exit = on_error;
    writer->errors.emit_message = on_message;
    // jpeg_create_compress clears the structure except for err and client_data; these are
    // therefore set before it and `dest` after.
    cinfo.client_data = writer.get();
    jpeg_create_compress(&cinfo);
    struct Release {
        jpeg_compress_struct* cinfo;
        ~Release() { jpeg_destroy_compress(cinfo); }
    } release{&cinfo};
    writer->destination.init_destination = start_destination;
    writer->destination.empty_output_buffer = empty_destination;
    writer->destination.term_destination = finish_destination;
    cinfo.dest = &writer->destination;
    if (write_jpeg(cinfo, *writer, image)) return std::nullopt;
    // Tested first because a failed write leaves `message` empty.
    if (writer->failure) return writer->failure;
    return Failure{std::string("Could not encode the JPEG image: ") + writer->message};
}

}  // namespace tamrik::image
