// TGA, read here: colour-mapped, true-colour and grey images, plain or run-length encoded, in either
// origin. Grey gives 8-bit grey (with alpha at 16 bits per pixel); colour gives 8-bit RGB, or RGBA when
// the pixels carry alpha bits.
#include <array>
#include <vector>

#include <fmt/format.h>

#include "documents/images/decode/image_decoders.hpp"

namespace tamrik::image {
namespace {

// Decodes a TGA in file order: the 18-byte header, the id field, the colour map if there is one,
// then the pixels. `decode_tga` settles the output type from image kind and depths, then walks the
// pixels by a running index, plain or packet by packet. Each goes through `store`, which finds its
// place for the file's origin and gets its colour from the palette or from `colour_of`. The kind's
// low values name the pixel format and the 8 bit marks run-length encoding, so 10 is encoded true
// colour.
enum : std::uint8_t { kColourMapped = 1, kTrueColour = 2, kGrey = 3, kRle = 8 };

// One source pixel (of `depth` bits) as R, G, B, A.
std::array<std::uint8_t, 4> colour_of(const std::uint8_t* p, unsigned depth) {
    switch (depth) {
        case 15: case 16: {
            unsigned v = load_le16(p);
            // Repeats the top bits at the bottom so the full range is reached: 31 becomes 248 | 7
            // = 255 and 16 becomes 128 | 4 = 132.
            auto five = [](unsigned x) { return static_cast<std::uint8_t>((x << 3) | (x >> 2)); };
            // The top bit is alpha only at depth 16; at 15 the pixel is opaque.
            return {five((v >> 10) & 31), five((v >> 5) & 31), five(v & 31), static_cast<std::uint8_t>(depth == 16 && (v & 0x8000) ? 255 : (depth == 16 ? 0 : 255))};
        }
        // The file stores blue first, so the bytes are reversed.
        case 24: return {p[2], p[1], p[0], 255};
        case 32: return {p[2], p[1], p[0], p[3]};
        default: return {p[0], p[0], p[0], 255};
    }
}

}  // namespace

Result<Image> decode_tga(Bytes bytes) {
    ByteCursor in(bytes);
    Bytes h;
    if (!in.take(18, h)) return Failure{"the TGA header is truncated"};
    const unsigned id_length = h[0], map_type = h[1], kind = h[2];
    const unsigned map_first = load_le16(&h[3]), map_length = load_le16(&h[5]), map_depth = h[7];
    const std::uint32_t width = load_le16(&h[12]), height = load_le16(&h[14]);
    const unsigned depth = h[16], descriptor = h[17];
    const unsigned base_kind = kind & ~static_cast<unsigned>(kRle);
    const bool rle = kind & kRle;
    if (map_type > 1 || (base_kind != kColourMapped && base_kind != kTrueColour && base_kind != kGrey))
        return Failure{fmt::format("unsupported TGA image type {}", kind)};
    if (width == 0 || height == 0) return Failure{"the TGA image has no pixels"};
    const unsigned alpha_bits = descriptor & 0x0F;
    if (!in.skip(id_length)) return Failure{"the TGA header is truncated"};

    std::vector<std::array<std::uint8_t, 4>> palette;
    // The map is read even if the image does not use it, because it stands before the pixels and
    // must be passed. Entries round up to whole bytes: 15 bits take 2.
    if (map_type == 1) {
        unsigned entry = (map_depth + 7) / 8;
        if (map_depth != 15 && map_depth != 16 && map_depth != 24 && map_depth != 32) return Failure{fmt::format("unsupported TGA colour map depth {}", map_depth)};
        for (unsigned i = 0; i < map_length; ++i) {
            Bytes e;
            if (!in.take(entry, e)) return Failure{"the TGA colour map is truncated"};
            palette.push_back(colour_of(e.data(), map_depth));
        }
    }
    bool grey = base_kind == kGrey;
    bool alpha;
    unsigned pixel_bytes = (depth + 7) / 8;
    if (base_kind == kColourMapped) {
        if (depth != 8 && depth != 16) return Failure{fmt::format("unsupported TGA index depth {}", depth)};
        if (palette.empty()) return Failure{"the colour-mapped TGA image has no colour map"};
        // Transparency depends on the depth of the map's entries, not on that of the indices.
        // Sixteen-bit entries count as having alpha only if the descriptor declares alpha bits.
        alpha = map_depth == 32 || (map_depth == 16 && alpha_bits > 0);
    } else if (grey) {
        if (depth != 8 && depth != 16) return Failure{fmt::format("unsupported TGA grey depth {}", depth)};
        alpha = depth == 16;
    } else {
        if (depth != 15 && depth != 16 && depth != 24 && depth != 32) return Failure{fmt::format("unsupported TGA pixel depth {}", depth)};
        alpha = depth == 32 || (depth == 16 && alpha_bits > 0);
    }
    auto made = Image::allocate(width, height, pixel_type(grey, alpha, SampleKind::U8));
    if (!made) return made;
    Image image = std::move(*made);
    const unsigned channels = image.channels();
    const bool top = descriptor & 0x20, right = descriptor & 0x10;
    auto out = image.u8();

    // Writes the pixel that is `index`-th in file order. The default origin is bottom left: in a 4
    // by 3 image with neither flag set, index 0 goes to x 0, y 2.
    auto store = [&](std::size_t index, const std::uint8_t* p) {
        std::size_t x = index % width, y = index / width;
        if (right) x = width - 1 - x;
        if (!top) y = height - 1 - y;
        std::uint8_t* o = &out[(y * width + x) * channels];
        if (grey) {
            o[0] = p[0];
            if (alpha) o[1] = p[1];
            return;
        }
        std::array<std::uint8_t, 4> c;
        if (base_kind == kColourMapped) {
            unsigned index_value = depth == 8 ? p[0] : load_le16(p);
            // The map may start above zero: with `map_first` 10, index 12 is entry 2. An index
            // below the start is turned into `palette.size()`, so it fails the next test like one
            // past the end, and both give opaque black.
            index_value = index_value >= map_first ? index_value - map_first : palette.size();
            c = index_value < palette.size() ? palette[index_value] : std::array<std::uint8_t, 4>{0, 0, 0, 255};
        } else {
            c = colour_of(p, depth);
        }
        // With three channels the alpha in `c[3]` is dropped.
        for (unsigned k = 0; k < channels; ++k) o[k] = c[k];
    };
    const std::size_t total = static_cast<std::size_t>(width) * height;
    std::size_t done = 0;
    while (done < total) {
        if (!rle) {
            Bytes p;
            if (!in.take(pixel_bytes, p)) return Failure{"the file ends inside the TGA pixel data"};
            store(done++, p.data());
            continue;
        }
        std::uint8_t packet;
        if (!in.u8(packet)) return Failure{"the file ends inside the TGA pixel data"};
        // The low 7 bits hold the count less one, so 0x85 is a run of 6 pixels and 0x00 a single
        // literal one.
        std::size_t count = (packet & 0x7F) + 1u;
        if (packet & 0x80) {
            Bytes p;
            if (!in.take(pixel_bytes, p)) return Failure{"the file ends inside the TGA pixel data"};
            // One stored pixel is repeated. Runs may cross row ends, since `store` works from the
            // linear index, and the test against `total` stops an overlong packet from writing
            // past the image.
            for (std::size_t i = 0; i < count && done < total; ++i) store(done++, p.data());
        } else {
            for (std::size_t i = 0; i < count && done < total; ++i) {
                Bytes p;
                if (!in.take(pixel_bytes, p)) return Failure{"the file ends inside the TGA pixel data"};
                store(done++, p.data());
            }
        }
    }
    return image;
}

}  // namespace tamrik::image
