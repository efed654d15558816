// A decoded image in memory: its size, one of the ten pixel types the decoders deliver, and the samples.
// Storage is made only through allocate(), which refuses an image larger than the decoding budget before
// a byte of it exists.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "support/expected.hpp"

namespace tamrik::image {

// The largest decoded image, in bytes of samples.
inline constexpr std::uint64_t kDecodeLimitBytes = 536870912;

enum class PixelType : std::uint8_t { L8, La8, Rgb8, Rgba8, L16, La16, Rgb16, Rgba16, Rgb32F, Rgba32F };

enum class SampleKind : std::uint8_t { U8, U16, F32 };

struct PixelLayout {
    unsigned channels;
    SampleKind kind;
    bool alpha;
    bool grey;
};
PixelLayout layout(PixelType type);
unsigned bytes_per_sample(SampleKind kind);
unsigned bytes_per_pixel(PixelType type);
// The type with the given layout: grey or colour, with or without alpha, of the given sample kind.
PixelType pixel_type(bool grey, bool alpha, SampleKind kind);

// The colour-type name the page is told: "Grayscale", "RGB 16-bit", ...; alpha variants share the name.
std::string_view color_type_name(PixelType type);

template <typename T>
struct Samples {
    std::unique_ptr<T[]> data;
    std::size_t size = 0;
    std::span<T> span() { return {data.get(), size}; }
    std::span<const T> span() const { return {data.get(), size}; }
};

class Image {
public:
    // Storage for a width x height image of the type, uninitialised; fails with a sentence when it would
    // exceed limit_bytes (the decoding budget by default).
    static Result<Image> allocate(std::uint32_t width, std::uint32_t height, PixelType type,
                                  std::uint64_t limit_bytes = kDecodeLimitBytes);

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    PixelType type() const { return type_; }
    unsigned channels() const { return layout(type_).channels; }
    std::size_t sample_count() const { return static_cast<std::size_t>(width_) * height_ * channels(); }

    // The samples of the matching kind, row after row, channels interleaved.
    std::span<std::uint8_t> u8() { return std::get<Samples<std::uint8_t>>(samples_).span(); }
    std::span<std::uint16_t> u16() { return std::get<Samples<std::uint16_t>>(samples_).span(); }
    std::span<float> f32() { return std::get<Samples<float>>(samples_).span(); }
    std::span<const std::uint8_t> u8() const { return std::get<Samples<std::uint8_t>>(samples_).span(); }
    std::span<const std::uint16_t> u16() const { return std::get<Samples<std::uint16_t>>(samples_).span(); }
    std::span<const float> f32() const { return std::get<Samples<float>>(samples_).span(); }

private:
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    PixelType type_ = PixelType::Rgb8;
    std::variant<Samples<std::uint8_t>, Samples<std::uint16_t>, Samples<float>> samples_;
};

// The bytes an image of that size and type needs, or none when that does not fit in 64 bits.
std::optional<std::uint64_t> image_bytes(std::uint32_t width, std::uint32_t height, PixelType type);

// What one decoding holds at once: the image and every buffer the decoder or its library makes beside it
// (a canvas, a tile, a strip, a frame), each charged before it is made, so that what a header claims costs
// at most the decoding budget.
class DecodeBudget {
public:
    explicit DecodeBudget(std::uint64_t limit = kDecodeLimitBytes) : limit_(limit) {}
    // Refused, with the text of an image too large, when `bytes` more (`what` they are for) would pass it.
    Status charge(std::uint64_t bytes, std::string_view what);
    // Charges `count` buffers of width x height pixels of `bytes_per_pixel` bytes each.
    Status charge_pixels(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel, std::string_view what,
                         std::uint64_t count = 1);
    // The image of Image::allocate, charged first.
    Result<Image> allocate(std::uint32_t width, std::uint32_t height, PixelType type);
    std::uint64_t used() const { return used_; }

private:
    std::uint64_t limit_;
    std::uint64_t used_ = 0;
};

}  // namespace tamrik::image
