// TIFF through libtiff, with its default settings: one image, uncompressed, in strips of about 8 KiB.
// All ten pixel types: grey (min-is-black) or RGB, unassociated alpha as an extra sample, 8 or 16-bit
// integers or 32-bit floats. libtiff seeks while writing, so the file is made in memory first.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "documents/images/encode/image_encoders.hpp"
#include "documents/images/libraries/image_libraries.hpp"
#include "documents/images/libraries/image_tiff_memory.hpp"

namespace tamrik::image {
namespace {

// The file being built in memory, which libtiff's callbacks reach through their handle. `position`
// is where the next write lands, and `error` stays empty until something fails.
struct TiffFile {
    std::string bytes;
    toff_t position = 0;
    std::string error;
};

// Writes at the current position and grows the file only when the write ends past it, so libtiff
// can go back and patch earlier bytes. With 10 bytes held, 4 bytes written at position 8 grow the
// file to 12, while 4 written at position 2 replace bytes 2 to 5 and leave the size at 10. A gap
// left by a seek past the end is filled with zeros.
tsize_t write_proc(thandle_t handle, tdata_t data, tsize_t size) {
    auto* f = static_cast<TiffFile*>(handle);
    if (size < 0) return -1;
    const std::size_t end = f->position + static_cast<std::size_t>(size);
    if (end > f->bytes.size()) f->bytes.resize(end, '\0');
    std::memcpy(f->bytes.data() + f->position, data, static_cast<std::size_t>(size));
    f->position = end;
    return size;
}
// Returning 0 tells libtiff that the file cannot be mapped, so it uses the read and seek callbacks
// instead.
int map_proc(thandle_t, tdata_t*, toff_t*) { return 0; }

const std::uint8_t* samples_of(const Image& image) {
    switch (layout(image.type()).kind) {
        case SampleKind::U8: return image.u8().data();
        case SampleKind::U16: return reinterpret_cast<const std::uint8_t*>(image.u16().data());
        case SampleKind::F32: return reinterpret_cast<const std::uint8_t*>(image.f32().data());
    }
    return nullptr;
}

}  // namespace

Status encode_tiff(const Image& image, ByteSink& sink) {
    if (!libtiff().error.empty()) return Failure{fmt::format("Could not encode the TIFF image: {}", libtiff().error)};
    const PixelLayout l = layout(image.type());
    // Declared before `owner` and so destroyed after it: closing the TIFF on an early return can
    // still write into this object.
    TiffFile file;
    TIFFOpenOptions* options = libtiff().TIFFOpenOptionsAlloc();
    libtiff().TIFFOpenOptionsSetErrorHandlerExtR(options, tiff_on_error<TiffFile>, &file);
    libtiff().TIFFOpenOptionsSetWarningHandlerExtR(options, tiff_on_warning, &file);
    // Big-endian files are the rarer kind; "l" keeps the samples in this machine's order.
    std::unique_ptr<TIFF, void (*)(TIFF*)> owner(libtiff().TIFFClientOpenExt("image.tif", "wl", &file, tiff_read<TiffFile>, write_proc,
                                                                   tiff_seek<TiffFile>, tiff_close, tiff_size<TiffFile>, map_proc,
                                                                   tiff_unmap, options),
                                                 libtiff().TIFFClose);
    TIFF* tiff = owner.get();
    // The options matter only to the open call; an opened TIFF keeps its own copy of the handlers.
    libtiff().TIFFOpenOptionsFree(options);
    auto failure = [&](std::string_view fallback) {
        return Failure{fmt::format("Could not encode the TIFF image: {}", file.error.empty() ? std::string(fallback) : file.error)};
    };
    if (!tiff) return failure("libtiff could not start");
    const std::uint16_t bits = static_cast<std::uint16_t>(bytes_per_sample(l.kind) * 8);
    libtiff().TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, image.width());
    libtiff().TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, image.height());
    libtiff().TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(l.channels));
    libtiff().TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
    libtiff().TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, l.kind == SampleKind::F32 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
    libtiff().TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, l.grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    libtiff().TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    libtiff().TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    libtiff().TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    if (l.alpha) {
        const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        libtiff().TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    // Has to follow the fields above, since the strip size is worked out from the bytes in a row.
    // A row of 1000 RGB pixels at 8 bits takes 3000 bytes, so a strip gets 2 rows.
    libtiff().TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, libtiff().TIFFDefaultStripSize(tiff, 0));
    const std::size_t stride = static_cast<std::size_t>(image.width()) * bytes_per_pixel(image.type());
    const std::uint8_t* base = samples_of(image);
    for (std::uint32_t y = 0; y < image.height(); ++y)
        if (libtiff().TIFFWriteScanline(tiff, const_cast<std::uint8_t*>(base + y * stride), y, 0) < 0) return failure("a row could not be written");
    if (!libtiff().TIFFWriteDirectory(tiff)) return failure("the directory could not be written");
    // Closing flushes what libtiff still holds, so it comes before the bytes are handed on.
    // TIFFClose returns nothing, which leaves `file.error` as the only sign that it failed.
    owner.reset();
    if (!file.error.empty()) return failure("");
    return sink.write(file.bytes);
}

}  // namespace tamrik::image
