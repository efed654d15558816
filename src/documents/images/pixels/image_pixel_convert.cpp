/*
 * Converts images row by row between pixel types. convert_row and convert_image both end in
 * convert_row_from: the source sample kind comes from a switch on the image's type, the target
 * kind from the element type of the output span. Differences of layout (channel count, grey,
 * alpha) are settled at run time from the two PixelLayouts, while scale picks the sample
 * arithmetic at compile time. The row code does not test for colour to grey, so a caller rules
 * that pair out with convertible first.
 */
#include "documents/images/pixels/image_pixel_convert.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

namespace tamrik::image {
namespace {

// The full-scale value of a sample kind. It fills a missing alpha channel, and scale also uses it
// to map integers to and from 0..1.
template <typename T>
constexpr T opaque() {
    if constexpr (std::is_same_v<T, std::uint8_t>) return 255;
    else if constexpr (std::is_same_v<T, std::uint16_t>) return 65535;
    else return 1.0f;
}

// Equal kinds pass through untouched, so a float copied to float is not clamped.
template <typename To, typename From>
To scale(From v) {
    if constexpr (std::is_same_v<To, From>) {
        return v;
    } else if constexpr (std::is_same_v<From, std::uint8_t> && std::is_same_v<To, std::uint16_t>) {
        // 255 * 257 = 65535, so both ends of the range map exactly; 128 becomes 32896.
        return static_cast<std::uint16_t>(v * 257);
    } else if constexpr (std::is_same_v<From, std::uint16_t> && std::is_same_v<To, std::uint8_t>) {
        // Adding half the divisor rounds to nearest: 32896 gives (8388480 + 32767) / 65535 = 128.
        // The largest sum, 16744192, fits in 32 bits.
        return static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u);
    } else if constexpr (std::is_same_v<To, float>) {
        return static_cast<float>(v) / static_cast<float>(opaque<From>());
    } else {
        // A float to an integer kind; NaN becomes 0.
        float clamped = v > 0.0f ? std::min(v, 1.0f) : 0.0f;
        // 0.5 becomes 127.5 for 8 bits, which lround takes to 128.
        return static_cast<To>(std::lround(clamped * opaque<To>()));
    }
}

template <typename From, typename To>
void convert_row_from(std::span<const From> row, PixelLayout from, PixelLayout to, std::span<To> out, std::uint32_t width) {
    // With the same channels in the same order, alpha needs no special case and the samples are
    // scaled one by one. The loop follows row.size(), so out must be at least as long.
    if (from.channels == to.channels && from.grey == to.grey) {
        for (std::size_t i = 0; i < row.size(); ++i) out[i] = scale<To>(row[i]);
        return;
    }
    const unsigned colour_in = from.grey ? 1 : 3;
    for (std::uint32_t x = 0; x < width; ++x) {
        const From* p = row.data() + static_cast<std::size_t>(x) * from.channels;
        To* q = out.data() + static_cast<std::size_t>(x) * to.channels;
        if (to.grey) {
            q[0] = scale<To>(p[0]);  // grey to grey only
        } else if (colour_in == 1) {
            q[0] = q[1] = q[2] = scale<To>(p[0]);
        } else {
            q[0] = scale<To>(p[0]);
            q[1] = scale<To>(p[1]);
            q[2] = scale<To>(p[2]);
        }
        // Alpha is the last channel, index 1 after grey and 3 after RGB. A source alpha the target
        // lacks is dropped without blending the colours.
        if (to.alpha) q[to.channels - 1] = from.alpha ? scale<To>(p[from.channels - 1]) : opaque<To>();
    }
}

// Only the layout of `to` is used here; its sample kind is not compared with To, so the caller
// must pass a span whose element type matches.
template <typename To>
void convert_row_to(const Image& image, std::uint32_t y, PixelType to, std::span<To> out) {
    const PixelLayout from = layout(image.type());
    const std::size_t stride = static_cast<std::size_t>(image.width()) * from.channels;
    switch (from.kind) {
        case SampleKind::U8:
            convert_row_from<std::uint8_t, To>(image.u8().subspan(y * stride, stride), from, layout(to), out, image.width());
            break;
        case SampleKind::U16:
            convert_row_from<std::uint16_t, To>(image.u16().subspan(y * stride, stride), from, layout(to), out, image.width());
            break;
        case SampleKind::F32:
            convert_row_from<float, To>(image.f32().subspan(y * stride, stride), from, layout(to), out, image.width());
            break;
    }
}

template <typename To>
void convert_all(const Image& image, Image& out, std::span<To> samples) {
    const std::size_t stride = static_cast<std::size_t>(image.width()) * out.channels();
    for (std::uint32_t y = 0; y < image.height(); ++y) convert_row_to<To>(image, y, out.type(), samples.subspan(y * stride, stride));
}

}  // namespace

bool convertible(PixelType from, PixelType to) { return !layout(to).grey || layout(from).grey; }

void convert_row(const Image& image, std::uint32_t y, PixelType to, std::span<std::uint8_t> out) { convert_row_to(image, y, to, out); }
void convert_row(const Image& image, std::uint32_t y, PixelType to, std::span<std::uint16_t> out) { convert_row_to(image, y, to, out); }
void convert_row(const Image& image, std::uint32_t y, PixelType to, std::span<float> out) { convert_row_to(image, y, to, out); }

Result<Image> convert_image(const Image& image, PixelType to) {
    auto out = Image::allocate(image.width(), image.height(), to);
    if (!out) return out;
    // Choosing the span by the target's kind fixes To for the whole conversion.
    switch (layout(to).kind) {
        case SampleKind::U8: convert_all(image, *out, out->u8()); break;
        case SampleKind::U16: convert_all(image, *out, out->u16()); break;
        case SampleKind::F32: convert_all(image, *out, out->f32()); break;
    }
    return out;
}

PixelType eight_bit(PixelType type) {
    const PixelLayout l = layout(type);
    return pixel_type(l.grey, l.alpha, SampleKind::U8);
}

std::string describe(PixelType type) {
    return fmt::format("{}{}", color_type_name(type), layout(type).alpha ? " with alpha" : "");
}

}  // namespace tamrik::image
