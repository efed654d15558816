// TIFF through libtiff, the first directory. Grey and RGB files of 8 or 16 bits (and RGB of 32-bit floats)
// keep their samples; every other kind (palettes, bilevel and other low bit depths, CMYK, YCbCr, ...) goes
// through libtiff's RGBA reading and becomes 8-bit grey, RGB or RGBA.
#include <tiffio.h>

#include <algorithm>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "documents/images/decode/image_decoders.hpp"
#include "documents/images/libraries/image_libraries.hpp"
#include "documents/images/libraries/image_tiff_memory.hpp"

namespace tamrik::image {
namespace {

// libtiff's own buffers (a strip, a tile) stay below this.
constexpr tmsize_t kLibtiffSingleAllocation = 256 << 20;

struct TiffMemory {
    Bytes bytes;
    toff_t position = 0;
    std::string error;
};

tsize_t write_proc(thandle_t, tdata_t, tsize_t) { return -1; }
int map_proc(thandle_t handle, tdata_t* base, toff_t* size) {
    auto* m = static_cast<TiffMemory*>(handle);
    *base = const_cast<std::uint8_t*>(m->bytes.data());
    *size = m->bytes.size();
    return 1;
}

Failure tiff_failure(const TiffMemory& m, std::string_view fallback) {
    return Failure{m.error.empty() ? std::string(fallback) : m.error};
}

// What the direct path reads: `colour` grey or RGB samples, then an optional alpha, out of `spp` per pixel.
struct Shape {
    std::uint32_t width, height;
    std::uint16_t spp, planar, photometric;
    unsigned colour;
    bool alpha;
};

// `buffer_bytes` is the size of one tile (tiled files) or one scanline, already charged to the budget.
template <typename T>
Status read_direct(TIFF* tiff, TiffMemory& m, const Shape& s, std::size_t buffer_bytes, std::span<T> out) {
    const unsigned channels = s.colour + (s.alpha ? 1 : 0);
    const bool separate = s.planar == PLANARCONFIG_SEPARATE;
    const bool invert = s.photometric == PHOTOMETRIC_MINISWHITE;
    auto put = [&](std::size_t index, T value) {
        if constexpr (std::is_integral_v<T>) {
            if (invert && (index % channels) < s.colour) value = static_cast<T>(std::numeric_limits<T>::max() - value);
        }
        out[index] = value;
    };
    if (libtiff().TIFFIsTiled(tiff)) {
        std::uint32_t tw = 0, th = 0;
        libtiff().TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tw);
        libtiff().TIFFGetField(tiff, TIFFTAG_TILELENGTH, &th);
        if (tw == 0 || th == 0) return Failure{"damaged TIFF tile size"};
        std::vector<T> tile(buffer_bytes / sizeof(T) + 1);
        unsigned planes = separate ? channels : 1;
        std::size_t per_pixel = separate ? 1 : s.spp;
        for (unsigned plane = 0; plane < planes; ++plane)
            for (std::uint32_t ty = 0; ty < s.height; ty += th)
                for (std::uint32_t tx = 0; tx < s.width; tx += tw) {
                    if (libtiff().TIFFReadTile(tiff, tile.data(), tx, ty, 0, static_cast<tsample_t>(plane)) < 0)
                        return tiff_failure(m, "damaged TIFF tile");
                    for (std::uint32_t y = ty; y < std::min(s.height, ty + th); ++y)
                        for (std::uint32_t x = tx; x < std::min(s.width, tx + tw); ++x) {
                            const T* px = &tile[((y - ty) * static_cast<std::size_t>(tw) + (x - tx)) * per_pixel];
                            std::size_t base = (static_cast<std::size_t>(y) * s.width + x) * channels;
                            if (separate) put(base + plane, px[0]);
                            else for (unsigned c = 0; c < channels; ++c) put(base + c, px[c]);
                        }
                }
        return std::nullopt;
    }
    std::vector<T> line(buffer_bytes / sizeof(T) + 1);
    if (separate) {
        for (unsigned plane = 0; plane < channels; ++plane)
            for (std::uint32_t y = 0; y < s.height; ++y) {
                if (libtiff().TIFFReadScanline(tiff, line.data(), y, static_cast<tsample_t>(plane)) < 0)
                    return tiff_failure(m, "damaged TIFF strip");
                std::size_t base = static_cast<std::size_t>(y) * s.width * channels;
                for (std::uint32_t x = 0; x < s.width; ++x) put(base + x * channels + plane, line[x]);
            }
        return std::nullopt;
    }
    for (std::uint32_t y = 0; y < s.height; ++y) {
        if (libtiff().TIFFReadScanline(tiff, line.data(), y, 0) < 0) return tiff_failure(m, "damaged TIFF strip");
        std::size_t base = static_cast<std::size_t>(y) * s.width * channels;
        for (std::uint32_t x = 0; x < s.width; ++x)
            for (unsigned c = 0; c < channels; ++c) put(base + x * channels + c, line[x * static_cast<std::size_t>(s.spp) + c]);
    }
    return std::nullopt;
}

// The buffer libtiff makes while it reads the image as RGBA: a tile or a strip, one for each plane of a
// file whose samples lie in planes of their own.
Result<std::uint64_t> rgba_buffer_bytes(TIFF* tiff, TiffMemory& m, std::uint16_t spp, std::uint16_t planar) {
    const tmsize_t one = libtiff().TIFFIsTiled(tiff) ? libtiff().TIFFTileSize(tiff) : libtiff().TIFFStripSize(tiff);
    if (one <= 0) return tiff_failure(m, "damaged TIFF strip size");
    const std::uint64_t planes = planar == PLANARCONFIG_SEPARATE ? std::min<std::uint16_t>(spp, 4) : 1;
    return static_cast<std::uint64_t>(one) * planes;
}

Result<Image> read_through_rgba(TIFF* tiff, TiffMemory& m, const Shape& s, bool grey, DecodeBudget& budget) {
    const std::uint32_t width = s.width, height = s.height;
    const bool alpha = s.alpha;
    char reason[1024] = "";
    if (!libtiff().TIFFRGBAImageOK(tiff, reason)) return Failure{reason[0] ? std::string(reason) : tiff_failure(m, "unsupported TIFF layout").text};
    // Everything this reading holds at once is charged before any of it is made: libtiff's buffer, the
    // RGBA raster and, without alpha, the image the raster's samples move to.
    auto buffer = rgba_buffer_bytes(tiff, m, s.spp, s.planar);
    if (!buffer) return buffer.error();
    if (auto refused = budget.charge(*buffer, "libtiff's buffer for a strip or a tile")) return *refused;
    if (!alpha)
        if (auto refused = budget.charge_pixels(width, height, grey ? 1 : 3, "the image beside its RGBA raster")) return *refused;
    auto raster = budget.allocate(width, height, PixelType::Rgba8);
    if (!raster) return raster;
    // The raster is 32-bit words whose bytes lie R, G, B, A in memory on this little-endian machine.
    auto* words = reinterpret_cast<std::uint32_t*>(raster->u8().data());
    if (!libtiff().TIFFReadRGBAImageOriented(tiff, width, height, words, ORIENTATION_TOPLEFT, 0))
        return tiff_failure(m, "damaged TIFF image data");
    if (alpha) return raster;
    auto made = Image::allocate(width, height, grey ? PixelType::L8 : PixelType::Rgb8);  // charged above
    if (!made) return made;
    auto in = raster->u8();
    auto out = made->u8();
    std::size_t pixels = static_cast<std::size_t>(width) * height;
    unsigned channels = grey ? 1 : 3;
    for (std::size_t i = 0; i < pixels; ++i)
        for (unsigned c = 0; c < channels; ++c) out[i * channels + c] = in[i * 4 + c];
    return made;
}

}  // namespace

Result<Image> decode_tiff(Bytes bytes) {
    if (!starts_with(bytes, std::string_view("II*\0", 4)) && !starts_with(bytes, std::string_view("MM\0*", 4)))
        return Failure{"the data is not a TIFF file (no TIFF header)"};
    if (!libtiff().error.empty()) return Failure{libtiff().error};
    TiffMemory memory{bytes};
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(libtiff().TIFFOpenOptionsAlloc(), libtiff().TIFFOpenOptionsFree);
    if (!options) return Failure{"libtiff could not start"};
    libtiff().TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), kLibtiffSingleAllocation);
    libtiff().TIFFOpenOptionsSetErrorHandlerExtR(options.get(), tiff_on_error<TiffMemory>, &memory);
    libtiff().TIFFOpenOptionsSetWarningHandlerExtR(options.get(), tiff_on_warning, &memory);
    std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(
        libtiff().TIFFClientOpenExt("image", "rm", &memory, tiff_read<TiffMemory>, write_proc, tiff_seek<TiffMemory>, tiff_close,
                          tiff_size<TiffMemory>, map_proc, tiff_unmap, options.get()),
        libtiff().TIFFClose);
    if (!tiff) return tiff_failure(memory, "damaged TIFF header");
    TIFF* t = tiff.get();

    std::uint32_t width = 0, height = 0;
    std::uint16_t spp = 1, bps = 1, format = SAMPLEFORMAT_UINT, photometric = 0, planar = PLANARCONFIG_CONTIG;
    if (!libtiff().TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width) || !libtiff().TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height))
        return tiff_failure(memory, "the TIFF directory has no image size");
    libtiff().TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    libtiff().TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
    libtiff().TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
    libtiff().TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    if (!libtiff().TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric)) photometric = spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    std::uint16_t extra_count = 0;
    std::uint16_t* extra = nullptr;
    libtiff().TIFFGetFieldDefaulted(t, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);

    const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    const unsigned colour = grey ? 1 : 3;
    // The first extra sample is alpha when the file says so; an RGB file with a fourth sample and no word
    // about it is taken as RGBA, as writers commonly mean it.
    bool alpha = extra_count > 0 && extra && (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA);
    if (extra_count == 0 && spp == colour + 1 && photometric == PHOTOMETRIC_RGB) alpha = true;
    if (photometric == PHOTOMETRIC_PALETTE) alpha = false;

    const bool direct_ints = format == SAMPLEFORMAT_UINT && (bps == 8 || bps == 16);
    const bool direct_floats = format == SAMPLEFORMAT_IEEEFP && bps == 32 && photometric == PHOTOMETRIC_RGB;
    const bool direct = (grey || photometric == PHOTOMETRIC_RGB) && spp >= colour + (alpha ? 1 : 0) && (direct_ints || direct_floats);
    const Shape shape{width, height, spp, planar, photometric, colour, alpha};
    DecodeBudget budget;
    if (!direct) {
        if (format == SAMPLEFORMAT_IEEEFP || bps > 16) return Failure{fmt::format("unsupported TIFF sample layout: {} samples of {} bits, sample format {}, photometric {}", spp, bps, format, photometric)};
        return read_through_rgba(t, memory, shape, grey, budget);
    }
    // The buffer of one tile or scanline is charged with the image before either is made: a tile the header
    // claims far larger than the image costs no more than the budget allows.
    const bool tiled = libtiff().TIFFIsTiled(t);
    const tmsize_t buffer_bytes = tiled ? libtiff().TIFFTileSize(t) : libtiff().TIFFScanlineSize(t);
    if (buffer_bytes <= 0) return tiff_failure(memory, tiled ? "damaged TIFF tile size" : "damaged TIFF strip size");
    if (auto refused = budget.charge(static_cast<std::uint64_t>(buffer_bytes), tiled ? "a TIFF tile" : "a TIFF scanline"))
        return *refused;
    SampleKind kind = direct_floats ? SampleKind::F32 : bps == 16 ? SampleKind::U16 : SampleKind::U8;
    auto made = budget.allocate(width, height, pixel_type(grey, alpha, kind));
    if (!made) return made;
    const auto buffer = static_cast<std::size_t>(buffer_bytes);
    Status status = kind == SampleKind::F32   ? read_direct<float>(t, memory, shape, buffer, made->f32())
                    : kind == SampleKind::U16 ? read_direct<std::uint16_t>(t, memory, shape, buffer, made->u16())
                                              : read_direct<std::uint8_t>(t, memory, shape, buffer, made->u8());
    if (status) return *status;
    return made;
}

}  // namespace tamrik::image
