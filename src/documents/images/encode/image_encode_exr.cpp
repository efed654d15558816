// OpenEXR through the OpenEXR library with its default header (one scan-line part, ZIP compression): 32-bit
// float R, G, B and, when the image has alpha, A. Integer images are scaled to 0..1 and grey repeated into
// the three colour channels. The library seeks while writing, so the file is made in memory first.
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfOutputFile.h>
#include <Iex.h>

#include <vector>

#include <fmt/format.h>

#include "documents/images/encode/image_encoders.hpp"
#include "documents/images/pixels/image_pixel_convert.hpp"

namespace tamrik::image {
namespace {

class MemoryOutput : public Imf::OStream {
public:
    MemoryOutput() : Imf::OStream("image.exr") {}
    void write(const char c[], int n) override {
        const std::size_t end = position_ + static_cast<std::size_t>(n);
        if (end > bytes_.size()) bytes_.resize(end, '\0');
        std::memcpy(bytes_.data() + position_, c, static_cast<std::size_t>(n));
        position_ = end;
    }
    std::uint64_t tellp() override { return position_; }
    void seekp(std::uint64_t position) override { position_ = position; }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
    std::uint64_t position_ = 0;
};

constexpr std::uint32_t kLargestSide = INT32_MAX;

}  // namespace

Status encode_exr(const Image& image, ByteSink& sink) {
    if (image.width() > kLargestSide || image.height() > kLargestSide)
        return Failure{fmt::format("The OpenEXR encoder cannot write an image of {}x{} pixels", image.width(), image.height())};
    const bool alpha = layout(image.type()).alpha;
    const PixelType wide = alpha ? PixelType::Rgba32F : PixelType::Rgb32F;
    const Image* source = &image;
    Result<Image> converted = Failure{};
    if (image.type() != wide) {
        converted = convert_image(image, wide);
        if (!converted) return converted.error();
        source = &*converted;
    }
    const unsigned channels = source->channels();
    const std::size_t pixel = sizeof(float) * channels;
    const std::size_t row = pixel * source->width();
    MemoryOutput output;
    try {
        Imf::Header header(static_cast<int>(source->width()), static_cast<int>(source->height()));
        const char* names[] = {"R", "G", "B", "A"};
        for (unsigned c = 0; c < channels; ++c) header.channels().insert(names[c], Imf::Channel(Imf::FLOAT));
        // The file is complete only when the OutputFile is gone: it writes its line offsets then.
        Imf::OutputFile file(output, header, 1);
        Imf::FrameBuffer frame;
        char* base = reinterpret_cast<char*>(const_cast<float*>(source->f32().data()));
        for (unsigned c = 0; c < channels; ++c)
            frame.insert(names[c], Imf::Slice(Imf::FLOAT, base + c * sizeof(float), pixel, row));
        file.setFrameBuffer(frame);
        file.writePixels(static_cast<int>(source->height()));
    } catch (const std::exception& e) {
        return Failure{fmt::format("Could not encode the OpenEXR image: {}", e.what())};
    }
    return sink.write(output.bytes());
}

}  // namespace tamrik::image
