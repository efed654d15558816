// Radiance HDR of our own: RGBE pixels (a shared exponent), each row run-length encoded by component when
// its width allows (8 to 32767), flat otherwise. Float RGB and RGBA (alpha dropped: the format has none);
// integer images are refused. Negative and not-a-number values are written as 0.
#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "documents/images/encode/image_encoders.hpp"
#include "documents/images/pixels/image_pixel_convert.hpp"

namespace tamrik::image {
namespace {

constexpr std::uint32_t kRleMin = 8, kRleMax = 32767;
constexpr std::size_t kRunMin = 3, kRunMax = 127, kLiteralMax = 128;

void to_rgbe(const float* rgb, std::uint8_t* out) {
    float c[3];
    for (int i = 0; i < 3; ++i) c[i] = rgb[i] > 0.0f ? rgb[i] : 0.0f;  // also NaN
    const float v = std::max({c[0], c[1], c[2]});
    if (!(v >= 1e-32f) || !std::isfinite(v)) {
        if (std::isinf(v)) {  // infinity: the largest value RGBE holds
            for (int i = 0; i < 3; ++i) out[i] = std::isinf(c[i]) ? 255 : 0;
            out[3] = 255;
            return;
        }
        out[0] = out[1] = out[2] = out[3] = 0;
        return;
    }
    int exponent = 0;
    const float mantissa = std::frexp(v, &exponent);
    if (exponent > 127) {
        out[0] = out[1] = out[2] = out[3] = 255;
        return;
    }
    const float scale = mantissa * 256.0f / v;
    for (int i = 0; i < 3; ++i) out[i] = static_cast<std::uint8_t>(std::min(c[i] * scale, 255.0f));
    out[3] = static_cast<std::uint8_t>(exponent + 128);
}

// One component of a row: runs of three or more equal bytes as (128 + n, byte), the rest as (n, bytes).
void pack_component(const std::uint8_t* b, std::size_t n, std::string& out) {
    std::size_t x = 0;
    auto run_at = [&](std::size_t at) {
        std::size_t run = 1;
        while (at + run < n && run < kRunMax && b[at + run] == b[at]) ++run;
        return run;
    };
    while (x < n) {
        std::size_t run = run_at(x);
        if (run >= kRunMin) {
            out.push_back(static_cast<char>(128 + run));
            out.push_back(static_cast<char>(b[x]));
            x += run;
            continue;
        }
        std::size_t count = 0;
        while (x + count < n && count < kLiteralMax && run_at(x + count) < kRunMin) ++count;
        out.push_back(static_cast<char>(count));
        out.append(reinterpret_cast<const char*>(b + x), count);
        x += count;
    }
}

}  // namespace

Status encode_hdr(const Image& image, ByteSink& sink) {
    if (layout(image.type()).kind != SampleKind::F32) return refused_type(OutputFormat::Hdr, image.type());
    std::string head = fmt::format("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y {} +X {}\n", image.height(), image.width());
    if (auto failed = sink.write(head)) return failed;
    const std::uint32_t width = image.width();
    const bool rle = width >= kRleMin && width <= kRleMax;
    std::vector<float> rgb(static_cast<std::size_t>(width) * 3);
    std::vector<std::uint8_t> rgbe(static_cast<std::size_t>(width) * 4), component(width);
    std::string row;
    for (std::uint32_t y = 0; y < image.height(); ++y) {
        convert_row(image, y, PixelType::Rgb32F, std::span<float>(rgb));
        for (std::uint32_t x = 0; x < width; ++x) to_rgbe(&rgb[x * 3], &rgbe[x * 4]);
        row.clear();
        if (rle) {
            row.push_back(2);
            row.push_back(2);
            row.push_back(static_cast<char>(width >> 8));
            row.push_back(static_cast<char>(width & 0xFF));
            for (int c = 0; c < 4; ++c) {
                for (std::uint32_t x = 0; x < width; ++x) component[x] = rgbe[x * 4 + c];
                pack_component(component.data(), width, row);
            }
        } else {
            row.assign(reinterpret_cast<const char*>(rgbe.data()), rgbe.size());
        }
        if (auto failed = sink.write(row)) return failed;
    }
    return std::nullopt;
}

}  // namespace tamrik::image
