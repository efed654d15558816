// Radiance HDR (RGBE), read here: flat, old run-length and new run-length scanlines, in the standard
// orientation (-Y height +X width); 32-bit float RGB.
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "documents/images/decode/image_decoders.hpp"
#include "documents/images/decode/image_signature.hpp"

namespace tamrik::image {
namespace {

void rgbe_to_float(const std::uint8_t* rgbe, float* out) {
    // An exponent byte of 0 means black; without this case the added half would leave a tiny
    // non-zero value.
    if (rgbe[3] == 0) {
        out[0] = out[1] = out[2] = 0.0f;
        return;
    }
    // The mantissas are the top eight bits of the value: the middle of their interval is (m + 0.5) / 256.
    const float f = std::ldexp(1.0f, static_cast<int>(rgbe[3]) - (128 + 8));
    // For example, (128, 64, 0, 129) has f = 2^-7, giving 128.5 / 128 = 1.00390625, 64.5 / 128 =
    // 0.50390625 and 0.5 / 128 = 0.00390625.
    for (int c = 0; c < 3; ++c) out[c] = (static_cast<float>(rgbe[c]) + 0.5f) * f;
}

// One scanline of `width` RGBE pixels into `line`.
Status read_scanline(ByteCursor& in, std::uint32_t width, std::vector<std::uint8_t>& line) {
    const char* truncated = "the file ends inside the HDR pixel data";
    Bytes head;
    // The new run-length form stores the width in 15 bits, so it is looked for only at widths from
    // 8 to 32767; other widths go straight to the flat reader.
    if (width >= 8 && width < 0x8000 && in.remaining() >= 4) {
        std::size_t at = in.position();
        in.take(4, head);
        if (head[0] == 2 && head[1] == 2 && !(head[2] & 0x80)) {
            // The marker repeats the width, high byte first: 1920 is 2, 2, 7, 128, as 7 * 256 +
            // 128 = 1920.
            if ((static_cast<std::uint32_t>(head[2]) << 8 | head[3]) != width) return Failure{"damaged HDR scanline width"};
            // Each component is coded for the whole row before the next one begins, while `line`
            // keeps the four interleaved. Runs may not cross from one component into the next,
            // hence the checks against width.
            for (unsigned c = 0; c < 4; ++c) {
                std::uint32_t x = 0;
                while (x < width) {
                    std::uint8_t count;
                    if (!in.u8(count)) return Failure{truncated};
                    // Above 128 the count means a run: 131 repeats the next byte 3 times. Up to
                    // 128 it is the number of literal bytes that follow.
                    if (count > 128) {
                        count = static_cast<std::uint8_t>(count - 128);
                        std::uint8_t value;
                        if (!in.u8(value)) return Failure{truncated};
                        if (count == 0 || x + count > width) return Failure{"damaged HDR run length"};
                        for (unsigned i = 0; i < count; ++i) line[(x++) * 4 + c] = value;
                    } else {
                        Bytes run;
                        if (count == 0 || x + count > width) return Failure{"damaged HDR run length"};
                        if (!in.take(count, run)) return Failure{truncated};
                        for (unsigned i = 0; i < count; ++i) line[(x++) * 4 + c] = run[i];
                    }
                }
            }
            return std::nullopt;
        }
        // The four bytes were no marker but the first pixel, so the cursor goes back for the flat
        // reader to take them again.
        in.seek(at);
    }
    // Flat pixels, with the old form's repeat pixels (1, 1, 1, n) that repeat the previous one.
    std::uint32_t x = 0;
    // Repeat pixels in a row supply successively higher bytes of one count: (1, 1, 1, 44) then (1,
    // 1, 1, 1) repeats 44 + 256 = 300 pixels.
    unsigned shift = 0;
    while (x < width) {
        Bytes p;
        if (!in.take(4, p)) return Failure{truncated};
        if (p[0] == 1 && p[1] == 1 && p[2] == 1) {
            // There is no pixel to the left to copy, and x - 1 would wrap.
            if (x == 0) return Failure{"damaged HDR run at the start of a scanline"};
            std::uint64_t count = static_cast<std::uint64_t>(p[3]) << shift;
            if (x + count > width) return Failure{"damaged HDR run length"};
            // Each copy reads the pixel just written, so one source pixel spreads across the run.
            for (std::uint64_t i = 0; i < count; ++i, ++x) std::memcpy(&line[x * 4], &line[(x - 1) * 4], 4);
            shift += 8;
            // The cap keeps a long chain of repeat pixels, which may have counts of 0, from
            // shifting by 64 bits or more, which is undefined.
            if (shift > 24) shift = 24;
            continue;
        }
        std::memcpy(&line[x * 4], p.data(), 4);
        ++x;
        shift = 0;
    }
    return std::nullopt;
}

}  // namespace

Result<Image> decode_hdr(Bytes bytes) {
    if (auto refused = check_signature(InputFormat::Hdr, bytes)) return *refused;
    ByteCursor in(bytes);
    // Reads up to a newline and drops it. False means the data ended before one came, even if some
    // text was read, or that the line grew past the length limit.
    auto line = [&](std::string& out) {
        out.clear();
        std::uint8_t c;
        while (in.u8(c)) {
            if (c == '\n') return true;
            if (out.size() > 4096) return false;
            out.push_back(static_cast<char>(c));
        }
        return false;
    };
    std::string text;
    if (!line(text)) return Failure{"the HDR header is truncated"};
    for (;;) {
        if (!line(text)) return Failure{"the HDR header is truncated"};
        // An empty line ends the header; settings other than FORMAT are passed over without
        // effect.
        if (text.empty()) break;
        if (text.rfind("FORMAT=", 0) == 0 && text != "FORMAT=32-bit_rle_rgbe")
            return Failure{fmt::format("unsupported HDR pixel format '{}'", text.substr(7))};
    }
    if (!line(text)) return Failure{"the HDR resolution line is missing"};
    unsigned long long h = 0, w = 0;
    char ys[3] = "", xs[3] = "";
    int used = 0;
    // %2s leaves room for the terminator in the three-byte arrays. %n is not counted among the 4
    // conversions; comparing it with the length refuses trailing text: "-Y 512 +X 768" must
    // consume all 13 characters.
    if (std::sscanf(text.c_str(), "%2s %llu %2s %llu%n", ys, &h, xs, &w, &used) != 4 || static_cast<std::size_t>(used) != text.size())
        return Failure{fmt::format("damaged HDR resolution line '{}'", text)};
    if (std::string(ys) != "-Y" || std::string(xs) != "+X")
        return Failure{fmt::format("unsupported HDR orientation '{}'", text)};
    // %llu accepts a minus sign and wraps, so a height of -5 arrives as a huge number and is
    // refused here, before the casts to 32 bits.
    if (w == 0 || h == 0 || w > UINT32_MAX || h > UINT32_MAX) return Failure{"the HDR image has no pixels or a damaged size"};
    auto made = Image::allocate(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), PixelType::Rgb32F);
    if (!made) return made;
    Image image = std::move(*made);
    // One buffer serves every row; a successful read_scanline overwrites all of it, so nothing of
    // the row before remains.
    std::vector<std::uint8_t> scanline(static_cast<std::size_t>(w) * 4);
    float* out = image.f32().data();
    for (std::uint64_t y = 0; y < h; ++y) {
        if (auto fault = read_scanline(in, static_cast<std::uint32_t>(w), scanline)) return *fault;
        for (std::uint64_t x = 0; x < w; ++x) rgbe_to_float(&scanline[x * 4], out + (y * w + x) * 3);
    }
    return image;
}

}  // namespace tamrik::image
