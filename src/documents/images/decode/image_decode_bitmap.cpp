// BMP and ICO, read here (no maintained library for them in Debian). BMP: the Windows and OS/2 headers,
// 1, 4, 8, 16, 24 and 32 bits per pixel, uncompressed, bit fields and RLE4/RLE8; 8-bit RGB, or RGBA when
// bit fields give an alpha mask. ICO: the largest entry, a PNG or a DIB with its transparency mask, RGBA.
#include <algorithm>
#include <array>
#include <bit>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "documents/images/decode/image_decoders.hpp"
#include "documents/images/decode/image_signature.hpp"

namespace tamrik::image {
namespace {

// Values of the header's compression field. read_dib_header accepts kRle8 only at 8 bits per
// pixel, kRle4 only at 4, and the two bit field kinds only at 16 or 32.
constexpr std::uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6;

// One channel's place within a 16- or 32-bit pixel. For the mask 0x03E0, shift is 5 and bits is 5.
// A zero mask means that the channel is absent, and take then gives 0.
struct Mask {
    std::uint32_t mask = 0;
    unsigned shift = 0, bits = 0;
    static Mask of(std::uint32_t m) {
        Mask out{m};
        if (m) {
            out.shift = static_cast<unsigned>(std::countr_zero(m));
            out.bits = static_cast<unsigned>(std::popcount(m >> out.shift));
        }
        return out;
    }
    std::uint8_t take(std::uint32_t v) const {
        if (!mask) return 0;
        std::uint32_t x = (v & mask) >> shift;
        // A shift by 32 would be undefined for a 32-bit value, so a full-width mask gets its top
        // value directly.
        std::uint32_t top = (bits >= 32) ? 0xFFFFFFFFu : ((1u << bits) - 1);
        // Scales to 0..255 with rounding, in 64 bits because the product can exceed 32. With 5
        // bits, top is 31 and a sample of 16 gives (4080 + 15) / 31 = 132, while 31 gives 255.
        return static_cast<std::uint8_t>((static_cast<std::uint64_t>(x) * 255 + top / 2) / top);
    }
};

// What the row decoders need from a header. Width and height are positive once read_dib_header
// succeeds, with the row direction kept apart in top_down. The signed 64-bit fields let even the
// lowest 32-bit height be negated without overflow. Palette entries are held in red, green, blue
// order.
struct Dib {
    std::uint32_t header_size = 0;
    std::int64_t width = 0, height = 0;
    bool top_down = false;
    std::uint16_t bits = 0;
    std::uint32_t compression = kRgb;
    std::uint32_t colours_used = 0;
    Mask red, green, blue, alpha;
    std::vector<std::array<std::uint8_t, 3>> palette;
};

// `pixels_at`: where a BMP file's header says the pixel rows start (an icon's DIB has no such offset).
Result<Dib> read_dib_header(Bytes bytes, std::size_t& position, bool icon, std::optional<std::size_t> pixels_at) {
    // Reads the header, the masks and the palette from `position` on, and moves `position` past
    // them only on success. The checks run in order of need: size first, then the pairing of
    // compression and depth, then the depth itself, so that the palette step can rely on a known
    // depth.
    ByteCursor in(bytes, position);
    Dib dib;
    if (!in.le32(dib.header_size)) return Failure{"the bitmap header is truncated"};
    // This header has 16-bit unsigned sizes and no compression field, so its rows run bottom-up
    // and compression stays at kRgb.
    if (dib.header_size == 12) {  // OS/2 1.x
        std::uint16_t w, h, planes;
        if (!in.le16(w) || !in.le16(h) || !in.le16(planes) || !in.le16(dib.bits)) return Failure{"the bitmap header is truncated"};
        dib.width = w;
        dib.height = h;
    } else if (dib.header_size >= 40 && dib.header_size <= 124) {
        std::uint32_t w, h, image_size, xres, yres, important;
        std::uint16_t planes;
        if (!in.le32(w) || !in.le32(h) || !in.le16(planes) || !in.le16(dib.bits) || !in.le32(dib.compression) ||
            !in.le32(image_size) || !in.le32(xres) || !in.le32(yres) || !in.le32(dib.colours_used) || !in.le32(important))
            return Failure{"the bitmap header is truncated"};
        // The casts bring back the sign: a stored height of 0xFFFFFFF0 becomes -16, which below
        // turns into 16 rows stored top-down.
        dib.width = static_cast<std::int32_t>(w);
        dib.height = static_cast<std::int32_t>(h);
        // Headers of 52 bytes or more carry the colour masks inside, and those of 56 or more the
        // alpha mask too. For uncompressed pixels the alpha mask is cleared again further down.
        if (dib.header_size >= 52) {
            std::uint32_t r, g, b, a = 0;
            if (!in.le32(r) || !in.le32(g) || !in.le32(b)) return Failure{"the bitmap header is truncated"};
            if (dib.header_size >= 56 && !in.le32(a)) return Failure{"the bitmap header is truncated"};
            dib.red = Mask::of(r), dib.green = Mask::of(g), dib.blue = Mask::of(b), dib.alpha = Mask::of(a);
        }
    } else {
        return Failure{fmt::format("unsupported bitmap header of {} bytes", dib.header_size)};
    }
    // An icon of 32 rows states a height of 64. Halving comes before the test for emptiness, so a
    // stated height of 1 is refused as having no pixels.
    if (icon) dib.height /= 2;  // colour rows, then as many mask rows
    if (dib.height < 0) {
        dib.top_down = true;
        dib.height = -dib.height;
    }
    if (dib.width <= 0 || dib.height <= 0) return Failure{"the bitmap has no pixels"};
    if (dib.width > UINT32_MAX || dib.height > UINT32_MAX) return Failure{"damaged bitmap size"};
    if (dib.compression == kBitFields || dib.compression == kAlphaBitFields) {
        if (dib.header_size == 40) {  // the masks follow the header
            std::uint32_t r, g, b, a = 0;
            if (!in.le32(r) || !in.le32(g) || !in.le32(b)) return Failure{"the bitmap's bit fields are truncated"};
            if (dib.compression == kAlphaBitFields && !in.le32(a)) return Failure{"the bitmap's bit fields are truncated"};
            dib.red = Mask::of(r), dib.green = Mask::of(g), dib.blue = Mask::of(b), dib.alpha = Mask::of(a);
        }
        if (dib.bits != 16 && dib.bits != 32) return Failure{"bit fields need 16 or 32 bits per pixel"};
    } else if (dib.compression == kRgb) {
        // Uncompressed 16-bit pixels have 5 bits per channel, with red at bit 10, green at bit 5
        // and blue at bit 0. Setting masks for them lets decode_rows treat them like bit fields.
        if (dib.bits == 16) dib.red = Mask::of(0x7C00), dib.green = Mask::of(0x03E0), dib.blue = Mask::of(0x001F);
        dib.alpha = Mask{};  // alpha comes only with bit fields
    } else if (!((dib.compression == kRle8 && dib.bits == 8) || (dib.compression == kRle4 && dib.bits == 4))) {
        return Failure{fmt::format("unsupported bitmap compression {} at {} bits per pixel", dib.compression, dib.bits)};
    }
    if (dib.bits != 1 && dib.bits != 4 && dib.bits != 8 && dib.bits != 16 && dib.bits != 24 && dib.bits != 32)
        return Failure{fmt::format("unsupported bitmap depth of {} bits per pixel", dib.bits)};
    // Skips header fields that were not read, and any masks behind a 40-byte header. In a BMP
    // file, where the header starts at 14, a 124-byte header leads to 138, and a 40-byte one with
    // three masks to 14 + 40 + 12 = 66.
    in.seek(position + dib.header_size + (dib.header_size == 40 && (dib.compression == kBitFields || dib.compression == kAlphaBitFields)
                                              ? (dib.compression == kAlphaBitFields ? 16 : 12) : 0));
    if (dib.bits <= 8) {
        // Zero colours used stands for the full palette of the depth, such as 16 entries at 4
        // bits.
        std::uint32_t count = dib.colours_used ? dib.colours_used : (1u << dib.bits);
        if (count > 256) return Failure{"damaged bitmap palette size"};
        // With a 12-byte header at 14, the palette starts at 26, and pixel rows at 74 leave room
        // for (74 - 26) / 3 = 16 entries.
        unsigned entry = dib.header_size == 12 ? 3 : 4;
        // The palette is what lies between the header and the pixel rows, which may be fewer entries than the
        // depth allows (an OS/2 header cannot say how many). An offset that leaves no room for one entry is
        // disregarded: the rows then follow the whole palette.
        if (pixels_at && *pixels_at >= in.position() + entry) count = std::min<std::uint32_t>(count, static_cast<std::uint32_t>((*pixels_at - in.position()) / entry));
        for (std::uint32_t i = 0; i < count; ++i) {
            Bytes e;
            if (!in.take(entry, e)) return Failure{"the bitmap palette is truncated"};
            // The file stores blue, green, red; the fourth byte of a longer entry is ignored.
            dib.palette.push_back({e[2], e[1], e[0]});
        }
    }
    position = in.position();
    return dib;
}

// Writes one colour pixel (with alpha when the image has it).
struct PixelSink {
    std::span<std::uint8_t> out;
    std::size_t width, channels;
    // Pixels lie row by row without padding: at width 10 with 3 channels, x = 2 in row 1 starts at
    // byte 36. There is no range check, so callers must keep x and row inside the image.
    std::uint8_t* at(std::size_t x, std::size_t row) { return &out[(row * width + x) * channels]; }
};

// Walks the byte pairs of an RLE stream, moving a position (x, y) and painting through put. An
// empty result means success, including a stream that stops early at a pair. The palette must not
// be empty, because put falls back on its first colour; decode_rows checks that beforehand.
Status decode_rle(Bytes bytes, std::size_t position, const Dib& dib, PixelSink& sink, const std::vector<std::array<std::uint8_t, 3>>& palette,
                  std::vector<bool>& written) {
    ByteCursor in(bytes, position);
    const std::size_t width = static_cast<std::size_t>(dib.width), height = static_cast<std::size_t>(dib.height);
    std::size_t x = 0, y = 0;  // y counts from the bottom
    auto put = [&](unsigned index) {
        // A pixel outside the image is dropped, yet x still advances, so an overlong run is cut at
        // the right edge and does not wrap into the next row.
        if (x < width && y < height) {
            std::size_t row = dib.top_down ? y : height - 1 - y;
            const auto& c = index < palette.size() ? palette[index] : palette.front();
            std::uint8_t* p = sink.at(x, row);
            p[0] = c[0], p[1] = c[1], p[2] = c[2];
            if (sink.channels == 4) p[3] = 255;
            written[row * width + x] = true;
        }
        ++x;
    };
    for (;;) {
        std::uint8_t count, value;
        if (!in.u8(count) || !in.u8(value)) return std::nullopt;  // data ends without its end marker: keep what came
        if (count > 0) {
            // At 4 bits the byte holds two indexes used in turn: a count of 5 with the value 0x12
            // paints 1, 2, 1, 2, 1.
            for (unsigned i = 0; i < count; ++i)
                put(dib.bits == 8 ? value : (i % 2 == 0 ? value >> 4 : value & 0x0F));
            continue;
        }
        if (value == 0) {  // end of line
            x = 0;
            ++y;
        } else if (value == 1) {  // end of bitmap
            return std::nullopt;
        } else if (value == 2) {  // move
            std::uint8_t dx, dy;
            if (!in.u8(dx) || !in.u8(dy)) return std::nullopt;
            // The move is relative to the current position, and the pixels it jumps over keep the
            // zeros that decode_rows filled in.
            x += dx;
            y += dy;
        } else {  // a literal run of `value` pixels, padded to 16 bits
            // Five pixels at 4 bits take (5 + 1) / 2 = 3 bytes, and the padding byte skipped after
            // the run brings that to 4. Without that skip, the following pairs would be read one
            // byte off.
            std::size_t bytes_in_run = dib.bits == 8 ? value : (value + 1u) / 2;
            Bytes run;
            if (!in.take(bytes_in_run, run)) return Failure{"the bitmap's RLE data is truncated"};
            for (unsigned i = 0; i < value; ++i) put(dib.bits == 8 ? run[i] : (i % 2 == 0 ? run[i / 2] >> 4 : run[i / 2] & 0x0F));
            if (bytes_in_run % 2) in.skip(1);
        }
        // Only the escapes change y, so this test follows them alone; once past the last row,
        // nothing more could be painted.
        if (y >= height) return std::nullopt;
    }
}

// Decodes the pixel rows starting at `position` into an image of 3 or 4 channels. `mask_follows`: an icon,
// whose 1-bit transparency mask follows the colour rows.
Result<Image> decode_rows(Bytes bytes, std::size_t position, const Dib& dib, bool icon) {
    // An icon gets four channels at any depth, since its transparency may come from the mask
    // behind the colour rows.
    const bool alpha = icon || dib.alpha.mask != 0;
    auto made = Image::allocate(static_cast<std::uint32_t>(dib.width), static_cast<std::uint32_t>(dib.height), alpha ? PixelType::Rgba8 : PixelType::Rgb8);
    if (!made) return made;
    Image image = std::move(*made);
    const std::size_t width = image.width(), height = image.height(), channels = image.channels();
    PixelSink sink{image.u8(), width, channels};
    // Out-of-range indexes fall back on the first palette entry, so there must be one before any
    // row is decoded.
    if (dib.bits <= 8 && dib.palette.empty()) return Failure{"the bitmap has no palette"};

    if (dib.compression == kRle8 || dib.compression == kRle4) {
        // An RLE stream may leave pixels unpainted. They stay black, and in a four-channel image
        // fully transparent, while put gives painted ones an alpha of 255.
        std::fill(image.u8().begin(), image.u8().end(), 0);
        std::vector<bool> written(width * height, false);
        if (auto fault = decode_rle(bytes, position, dib, sink, dib.palette, written)) return *fault;
        return image;
    }
    // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits are 120 bits, or 15 bytes, and
    // take 16.
    const std::size_t stride = ((width * dib.bits + 31) / 32) * 4;
    // The position is tested first so that the subtraction cannot wrap below zero; after this, the
    // loop can read each row without further checks.
    if (position > bytes.size() || stride * height > bytes.size() - position) return Failure{"the file ends inside the bitmap's pixel rows"};
    bool any_alpha = false;
    for (std::size_t r = 0; r < height; ++r) {
        const std::uint8_t* src = bytes.data() + position + r * stride;
        // Rows are stored bottom-up unless top_down is set: with a height of 4, the first stored
        // row becomes row 3 of the image.
        std::size_t row = dib.top_down ? r : height - 1 - r;
        for (std::size_t x = 0; x < width; ++x) {
            std::uint8_t* p = sink.at(x, row);
            std::uint8_t a = 255;
            switch (dib.bits) {
                case 1: case 4: case 8: {
                    unsigned per_byte = 8 / dib.bits;
                    // The leftmost pixel sits in the highest bits. At 4 bits, x = 3 gives shift 8
                    // - 4 * 2 = 0, the low half of byte 1; at 1 bit, x = 10 gives shift 5 in byte
                    // 1.
                    unsigned shift = 8 - dib.bits * (1 + x % per_byte);
                    unsigned index = (src[x / per_byte] >> shift) & ((1u << dib.bits) - 1);
                    const auto& c = index < dib.palette.size() ? dib.palette[index] : dib.palette.front();
                    p[0] = c[0], p[1] = c[1], p[2] = c[2];
                    break;
                }
                case 24:
                    p[0] = src[x * 3 + 2], p[1] = src[x * 3 + 1], p[2] = src[x * 3];
                    break;
                case 16: case 32: {
                    std::uint32_t v = dib.bits == 16 ? load_le16(src + x * 2) : load_le32(src + x * 4);
                    // Uncompressed 32-bit pixels have fixed byte places, with blue lowest, so they
                    // are split directly without masks.
                    if (dib.bits == 32 && dib.compression == kRgb) {
                        p[0] = static_cast<std::uint8_t>(v >> 16), p[1] = static_cast<std::uint8_t>(v >> 8), p[2] = static_cast<std::uint8_t>(v);
                        a = static_cast<std::uint8_t>(v >> 24);  // used by icons only
                    } else {
                        p[0] = dib.red.take(v), p[1] = dib.green.take(v), p[2] = dib.blue.take(v);
                        if (dib.alpha.mask) a = dib.alpha.take(v);
                    }
                    break;
                }
            }
            if (channels == 4) {
                // An alpha mask (only bit fields of 16 or 32 bits keep one) gives the alpha of both depths.
                const bool own_alpha = dib.alpha.mask != 0 || (dib.bits == 32 && icon);
                p[3] = own_alpha ? a : 255;
                // Notes whether an icon's alpha holds anything but zeros. If a 32-bit icon has
                // zeros throughout, its alpha says nothing useful and the mask below decides
                // instead.
                any_alpha = any_alpha || (own_alpha && a != 0);
            }
        }
    }
    if (!icon) return image;
    // An icon's mask: 1 marks a transparent pixel. A 32-bit icon with real alpha values ignores it.
    if (dib.bits == 32 && any_alpha) return image;
    // The mask has its own padding, at 1 bit per pixel: a width of 48 takes 8 bytes a row,
    // whatever the colour depth. It starts right after the last padded colour row.
    const std::size_t mask_stride = ((width + 31) / 32) * 4;
    const std::size_t mask_at = position + stride * height;
    if (mask_at > bytes.size() || mask_stride * height > bytes.size() - mask_at) return image;  // no mask: opaque
    for (std::size_t r = 0; r < height; ++r) {
        const std::uint8_t* src = bytes.data() + mask_at + r * mask_stride;
        std::size_t row = dib.top_down ? r : height - 1 - r;
        // The highest bit is the leftmost pixel, so x = 9 is bit 6 of byte 1. This overwrites the
        // alpha written by the colour loop.
        for (std::size_t x = 0; x < width; ++x)
            sink.at(x, row)[3] = (src[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
    }
    return image;
}

}  // namespace

Result<Image> decode_bmp(Bytes bytes) {
    ByteCursor in(bytes);
    std::uint16_t magic;
    std::uint32_t file_size, reserved, offset;
    if (auto refused = check_signature(InputFormat::Bmp, bytes)) return *refused;
    if (!in.le16(magic)) return Failure{"the BMP file header is truncated"};
    if (!in.le32(file_size) || !in.le32(reserved) || !in.le32(offset)) return Failure{"the BMP file header is truncated"};
    // The file header takes 14 bytes, and the bitmap header follows it.
    std::size_t position = 14;
    auto dib = read_dib_header(bytes, position, false, offset);
    if (!dib) return Failure{dib.error()};
    // An offset that points into the header or palette is disregarded, and the rows are then read
    // from right behind the palette. A larger offset is followed, so a gap before the rows does no
    // harm.
    return decode_rows(bytes, offset >= position ? offset : position, *dib, false);
}

// Decodes an icon entry that holds a bare bitmap. There is no file header in front and no stated
// offset, so the header starts at 0 and the rows follow the palette directly.
Result<Image> decode_icon_dib(Bytes bytes) {
    std::size_t position = 0;
    auto dib = read_dib_header(bytes, position, true, std::nullopt);
    if (!dib) return Failure{dib.error()};
    return decode_rows(bytes, position, *dib, true);
}

// Picks one entry from the directory and decodes only that one. The directory's sizes serve the
// choice alone; the image's own size comes from the data of the entry.
Result<Image> decode_ico(Bytes bytes) {
    ByteCursor in(bytes);
    std::uint16_t reserved, type, count;
    if (!in.le16(reserved) || !in.le16(type) || !in.le16(count) || reserved != 0 || type != 1)
        return Failure{"the data is not an ICO file (no icon directory)"};
    if (count == 0) return Failure{"the icon directory has no entries"};
    // The entry with the most pixels, then the most bits per pixel.
    struct Entry {
        unsigned width, height, bits;
        std::uint32_t size, offset;
    };
    std::optional<Entry> best;
    for (unsigned i = 0; i < count; ++i) {
        Bytes e;
        if (!in.take(16, e)) return Failure{"the icon directory is truncated"};
        // A size byte of 0 stands for 256, which does not fit in a byte.
        Entry entry{e[0] ? e[0] : 256u, e[1] ? e[1] : 256u, load_le16(e.data() + 6), load_le32(e.data() + 8), load_le32(e.data() + 12)};
        // Both comparisons are strict, so the first of equal entries wins. A 48x48 entry at 8 bits
        // beats a 32x32 one at 32 bits, and depth counts only between equal areas.
        if (!best || entry.width * entry.height > best->width * best->height ||
            (entry.width * entry.height == best->width * best->height && entry.bits > best->bits))
            best = entry;
    }
    // Only the chosen entry is checked, so a damaged range in another one does not stop the
    // decoding. Comparing the size with what remains after the offset avoids a sum that could
    // overflow.
    if (best->offset > bytes.size() || best->size > bytes.size() - best->offset) return Failure{"an icon entry lies past the end of the file"};
    Bytes data = bytes.subspan(best->offset, best->size);
    // The data itself tells a PNG from a bitmap, as the directory fields read here do not say
    // which it is.
    if (starts_with(data, "\x89PNG\r\n\x1a\n")) return decode_png(data);
    return decode_icon_dib(data);
}

}  // namespace tamrik::image
