/*
 * Describes the pixel types and creates image storage under a byte limit. layout() is the table
 * that the size calculations and the allocation work from, so a new pixel type must be entered
 * there and in pixel_type and color_type_name. Image::allocate checks one image against a limit,
 * and DecodeBudget keeps a running total across several buffers, handing Image::allocate what
 * remains of it.
 */
#include "documents/images/pixels/image_buffer.hpp"

#include <array>

#include <fmt/format.h>

namespace tamrik::image {

// The fields are channels, sample kind, alpha and grey, in that order. The return after the switch
// serves values outside the enumerators.
PixelLayout layout(PixelType type) {
    switch (type) {
        case PixelType::L8: return {1, SampleKind::U8, false, true};
        case PixelType::La8: return {2, SampleKind::U8, true, true};
        case PixelType::Rgb8: return {3, SampleKind::U8, false, false};
        case PixelType::Rgba8: return {4, SampleKind::U8, true, false};
        case PixelType::L16: return {1, SampleKind::U16, false, true};
        case PixelType::La16: return {2, SampleKind::U16, true, true};
        case PixelType::Rgb16: return {3, SampleKind::U16, false, false};
        case PixelType::Rgba16: return {4, SampleKind::U16, true, false};
        case PixelType::Rgb32F: return {3, SampleKind::F32, false, false};
        case PixelType::Rgba32F: return {4, SampleKind::F32, true, false};
    }
    return {3, SampleKind::U8, false, false};
}

unsigned bytes_per_sample(SampleKind kind) {
    switch (kind) {
        case SampleKind::U8: return 1;
        case SampleKind::U16: return 2;
        case SampleKind::F32: return 4;
    }
    return 1;
}

// Rgba16, for example, has 4 channels of 2 bytes and so takes 8 bytes.
unsigned bytes_per_pixel(PixelType type) {
    PixelLayout l = layout(type);
    return l.channels * bytes_per_sample(l.kind);
}

PixelType pixel_type(bool grey, bool alpha, SampleKind kind) {
    switch (kind) {
        case SampleKind::U8:
            return grey ? (alpha ? PixelType::La8 : PixelType::L8) : (alpha ? PixelType::Rgba8 : PixelType::Rgb8);
        case SampleKind::U16:
            return grey ? (alpha ? PixelType::La16 : PixelType::L16) : (alpha ? PixelType::Rgba16 : PixelType::Rgb16);
        // There is no grey float type, so grey is ignored here: a caller with grey float samples
        // gets a three- or four-channel type and must fill the colour channels itself.
        case SampleKind::F32:
            return alpha ? PixelType::Rgba32F : PixelType::Rgb32F;
    }
    return PixelType::Rgb8;
}

std::string_view color_type_name(PixelType type) {
    switch (type) {
        case PixelType::L8:
        case PixelType::La8: return "Grayscale";
        case PixelType::Rgb8:
        case PixelType::Rgba8: return "RGB";
        case PixelType::L16:
        case PixelType::La16: return "Grayscale 16-bit";
        case PixelType::Rgb16:
        case PixelType::Rgba16: return "RGB 16-bit";
        case PixelType::Rgb32F:
        case PixelType::Rgba32F: return "RGB 32-bit Float";
    }
    return "RGB";
}

// An empty result means overflow, not an empty image: a zero width or height yields 0 bytes.
std::optional<std::uint64_t> image_bytes(std::uint32_t width, std::uint32_t height, PixelType type) {
    // width x height fits in 64 bits; only the factor of the pixel size can pass them.
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(std::uint64_t{width} * height, std::uint64_t{bytes_per_pixel(type)}, &bytes))
        return std::nullopt;
    return bytes;
}

namespace {

template <typename T>
Samples<T> make_samples(std::size_t count) {
    // The samples are left uninitialised, which avoids clearing a large buffer; whoever fills the
    // image must write each sample before it is read.
    return Samples<T>{std::make_unique_for_overwrite<T[]>(count), count};
}

}  // namespace

Result<Image> Image::allocate(std::uint32_t width, std::uint32_t height, PixelType type, std::uint64_t limit_bytes) {
    auto bytes = image_bytes(width, height, type);
    // Checked before any storage is made. Under the default limit of 536870912 bytes, an Rgba8
    // image of 11585x11585 needs 536848900 and passes, while 11586x11586 needs 536941584 and is
    // refused.
    if (!bytes || *bytes > limit_bytes)
        return Failure{fmt::format("The image is too large: {}x{} pixels of {} need {} bytes, more than the limit of {} bytes",
                                   width, height, color_type_name(type),
                                   bytes ? fmt::to_string(*bytes) : std::string("more than 2^64"), limit_bytes)};
    Image image;
    image.width_ = width;
    image.height_ = height;
    image.type_ = type;
    std::size_t count = static_cast<std::size_t>(width) * height * layout(type).channels;
    // The variant alternative chosen here must match the sample kind of type_, because u8(), u16()
    // and f32() use std::get, which throws on a different alternative.
    switch (layout(type).kind) {
        case SampleKind::U8: image.samples_ = make_samples<std::uint8_t>(count); break;
        case SampleKind::U16: image.samples_ = make_samples<std::uint16_t>(count); break;
        case SampleKind::F32: image.samples_ = make_samples<float>(count); break;
    }
    return image;
}

Status DecodeBudget::charge(std::uint64_t bytes, std::string_view what) {
    // used_ stays at or below limit_, so the subtraction cannot wrap, whereas used_ + bytes could.
    // A refused charge leaves used_ unchanged, and an accepted one is not given back later.
    if (bytes <= limit_ - used_) {
        used_ += bytes;
        return std::nullopt;
    }
    return Failure{fmt::format("The image is too large: {} would take {} bytes beside the {} bytes already held, more "
                               "than the limit of {} bytes",
                               what, bytes, used_, limit_)};
}

Status DecodeBudget::charge_pixels(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel,
                                   std::string_view what, std::uint64_t count) {
    std::uint64_t bytes = 0;
    // An overflowing product is charged as the largest value, so that it is refused by a smaller
    // limit instead of wrapping to a small number that would pass.
    if (__builtin_mul_overflow(width * height, bytes_per_pixel * count, &bytes)) bytes = UINT64_MAX;
    return charge(bytes, what);
}

// The early return calls charge only where it is bound to refuse, which is why its Status can be
// dereferenced. With a limit of 1000 and 400 used, a 20x10 Rgba8 image needs 800, more than the
// 600 left, and the text names both the 800 and the 400. With nothing used yet, the refusal comes
// from Image::allocate.
Result<Image> DecodeBudget::allocate(std::uint32_t width, std::uint32_t height, PixelType type) {
    // Beside buffers already held, the text says what is held and what the limit is, not what is left.
    if (const auto bytes = image_bytes(width, height, type); used_ > 0 && (!bytes || *bytes > limit_ - used_))
        return *charge(bytes.value_or(UINT64_MAX), fmt::format("an image of {}x{} pixels", width, height));
    auto made = Image::allocate(width, height, type, limit_ - used_);
    // Counted only once the image exists, so a failed allocation takes nothing from the budget;
    // the limit passed above keeps the new total within limit_.
    if (made) used_ += made->sample_count() * bytes_per_sample(layout(type).kind);
    return made;
}

}  // namespace tamrik::image
