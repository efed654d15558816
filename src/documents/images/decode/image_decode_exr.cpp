// OpenEXR through the OpenEXR library: the first part's data window as 32-bit float RGB, or RGBA when an
// A channel is present. A luminance-only file (Y) gives grey in all three colour channels; a missing
// colour channel reads as zero.
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <ImfVersion.h>
#include <Iex.h>

#include <fmt/format.h>

#include "documents/images/decode/image_decoders.hpp"
#include "documents/images/decode/image_signature.hpp"

namespace tamrik::image {
namespace {

// Lets OpenEXR read from bytes already in memory. It holds a view and a read position, and the
// bytes have to outlive the stream.
class MemoryStream : public Imf::IStream {
public:
    explicit MemoryStream(Bytes bytes) : Imf::IStream("image"), bytes_(bytes) {}
    bool isMemoryMapped() const override { return false; }
    bool read(char c[], int n) override {
        // seekg accepts any position, so the position is clamped to the size before the
        // subtraction; past the end, the unsigned result would otherwise wrap to a huge remainder
        // and let the copy run out of bounds.
        if (n < 0 || static_cast<std::size_t>(n) > bytes_.size() - std::min<std::uint64_t>(position_, bytes_.size()))
            throw Iex::InputExc("the file ends inside the image data (truncated OpenEXR)");
        std::memcpy(c, bytes_.data() + position_, static_cast<std::size_t>(n));
        position_ += static_cast<std::uint64_t>(n);
        // False tells OpenEXR that this read took the last byte; a read that asks for more than is
        // left throws instead.
        return position_ < bytes_.size();
    }
    std::uint64_t tellg() override { return position_; }
    void seekg(std::uint64_t position) override { position_ = position; }
    void clear() override {}

private:
    Bytes bytes_;
    std::uint64_t position_ = 0;
};

}  // namespace

Result<Image> decode_exr(Bytes bytes) {
    if (auto refused = check_signature(InputFormat::Exr, bytes)) return *refused;
    try {
        MemoryStream stream(bytes);
        Imf::InputFile file(stream, 1);
        const Imf::Header& header = file.header();
        const Imath::Box2i window = header.dataWindow();
        // The window's bounds are inclusive, so 0 to 1919 is 1920 pixels. Widening to 64 bits
        // first keeps extreme corners from overflowing int.
        const std::int64_t w = static_cast<std::int64_t>(window.max.x) - window.min.x + 1;
        const std::int64_t h = static_cast<std::int64_t>(window.max.y) - window.min.y + 1;
        if (w <= 0 || h <= 0 || w > UINT32_MAX || h > UINT32_MAX) return Failure{"the OpenEXR data window is empty or damaged"};
        const Imf::ChannelList& channels = header.channels();
        // One colour channel is enough to count as RGB, and Y is then ignored.
        const bool has_rgb = channels.findChannel("R") || channels.findChannel("G") || channels.findChannel("B");
        const bool luminance = !has_rgb && channels.findChannel("Y");
        const bool alpha = channels.findChannel("A") != nullptr;
        auto made = Image::allocate(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), alpha ? PixelType::Rgba32F : PixelType::Rgb32F);
        if (!made) return made;
        Image image = std::move(*made);
        const std::size_t n = image.channels();
        float* base = image.f32().data();
        // Strides are in bytes: RGBA 1920 pixels wide has an xstride of 16 and a ystride of 30720.
        const std::size_t xstride = n * sizeof(float), ystride = xstride * static_cast<std::size_t>(w);
        Imf::FrameBuffer frame;
        // Slices are addressed by absolute pixel coordinates; Slice::Make takes the data window's origin.
        auto add = [&](const char* name, std::size_t channel) {
            // The slices interleave by starting `channel` floats into the first pixel. OpenEXR
            // converts other sample types to FLOAT, and the final 0.0 is the fill for a channel
            // the file lacks.
            frame.insert(name, Imf::Slice::Make(Imf::FLOAT, base + channel, window, xstride, ystride, 1, 1, 0.0));
        };
        if (luminance) {
            add("Y", 0);
        } else {
            add("R", 0);
            add("G", 1);
            add("B", 2);
        }
        if (alpha) add("A", 3);
        file.setFrameBuffer(frame);
        // Both row numbers are inclusive and in the window's own coordinates, which need not start
        // at 0.
        file.readPixels(window.min.y, window.max.y);
        if (luminance) {
            auto samples = image.f32();
            // Only Y was read, into the first sample of each pixel; stepping by n leaves a fourth
            // sample, alpha, untouched.
            for (std::size_t i = 0; i < samples.size(); i += n) samples[i + 1] = samples[i + 2] = samples[i];
        }
        return image;
    } catch (const std::exception& e) {
        return Failure{e.what()};
    }
}

}  // namespace tamrik::image
