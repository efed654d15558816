// WebP through libwebp: 8-bit RGB, or RGBA when the file carries alpha; an animation gives its first
// frame on the full canvas.
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "documents/images/decode/image_decoders.hpp"

namespace tamrik::image {
namespace {

std::string status_text(VP8StatusCode status) {
    switch (status) {
        case VP8_STATUS_OUT_OF_MEMORY: return "libwebp ran out of memory";
        case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
        case VP8_STATUS_BITSTREAM_ERROR: return "damaged WebP bitstream";
        case VP8_STATUS_UNSUPPORTED_FEATURE: return "the WebP file uses a feature libwebp does not support";
        case VP8_STATUS_SUSPENDED: return "decoding was suspended";
        case VP8_STATUS_USER_ABORT: return "decoding was aborted";
        case VP8_STATUS_NOT_ENOUGH_DATA: return "the file ends inside the image data (truncated WebP)";
        default: return fmt::format("libwebp status {}", static_cast<int>(status));
    }
}

// A lossless bitstream is decoded into a buffer of 32-bit pixels of its own size before it reaches the
// output; a lossy one needs only a few rows.
Status charge_decoder(DecodeBudget& budget, const WebPBitstreamFeatures& features) {
    if (features.format != 2) return std::nullopt;
    return budget.charge_pixels(static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height), 4,
                                "libwebp's lossless pixels");
}

// The first frame of an animation on its canvas, which is transparent where the frame does not cover it
// (nothing lies below a first frame to blend with). The frame is decoded into a buffer of its own size,
// charged with the canvas before either is made: a canvas the header claims costs the image alone.
Result<Image> first_frame(Bytes bytes, const WebPBitstreamFeatures& features) {
    WebPData data{bytes.data(), bytes.size()};
    std::unique_ptr<WebPDemuxer, void (*)(WebPDemuxer*)> demux(WebPDemux(&data), WebPDemuxDelete);
    if (!demux) return Failure{"damaged WebP animation"};
    WebPIterator frame;
    if (!WebPDemuxGetFrame(demux.get(), 1, &frame)) return Failure{"damaged WebP animation frame"};
    std::unique_ptr<WebPIterator, void (*)(WebPIterator*)> release(&frame, WebPDemuxReleaseIterator);
    const auto canvas_width = static_cast<std::uint32_t>(features.width), canvas_height = static_cast<std::uint32_t>(features.height);
    if (frame.width <= 0 || frame.height <= 0 || frame.x_offset < 0 || frame.y_offset < 0 ||
        static_cast<std::uint64_t>(frame.x_offset) + frame.width > canvas_width ||
        static_cast<std::uint64_t>(frame.y_offset) + frame.height > canvas_height)
        return Failure{"damaged WebP animation frame"};
    WebPBitstreamFeatures frame_features;
    if (auto status = WebPGetFeatures(frame.fragment.bytes, frame.fragment.size, &frame_features); status != VP8_STATUS_OK)
        return Failure{status_text(status)};
    if (frame_features.width != frame.width || frame_features.height != frame.height) return Failure{"damaged WebP animation frame"};
    DecodeBudget budget;
    if (auto refused = budget.charge_pixels(static_cast<std::uint32_t>(frame.width), static_cast<std::uint32_t>(frame.height), 4,
                                            "the animation's first frame"))
        return *refused;
    if (auto refused = charge_decoder(budget, frame_features)) return *refused;
    auto made = budget.allocate(canvas_width, canvas_height, features.has_alpha ? PixelType::Rgba8 : PixelType::Rgb8);
    if (!made) return made;
    Image image = std::move(*made);
    const std::size_t frame_stride = static_cast<std::size_t>(frame.width) * 4;
    std::vector<std::uint8_t> pixels(frame_stride * static_cast<std::size_t>(frame.height));
    if (!WebPDecodeRGBAInto(frame.fragment.bytes, frame.fragment.size, pixels.data(), pixels.size(), static_cast<int>(frame_stride)))
        return Failure{"damaged WebP animation frame"};
    auto out = image.u8();
    std::memset(out.data(), 0, out.size());
    const unsigned channels = image.channels();
    for (int y = 0; y < frame.height; ++y) {
        const std::uint8_t* from = pixels.data() + static_cast<std::size_t>(y) * frame_stride;
        std::uint8_t* to = out.data() + ((static_cast<std::size_t>(frame.y_offset) + y) * canvas_width + frame.x_offset) * channels;
        if (channels == 4) std::memcpy(to, from, frame_stride);
        else for (int x = 0; x < frame.width; ++x) std::memcpy(to + x * 3, from + x * 4, 3);
    }
    return image;
}

}  // namespace

Result<Image> decode_webp(Bytes bytes) {
    if (bytes.size() < 12 || !starts_with(bytes, "RIFF") || std::memcmp(bytes.data() + 8, "WEBP", 4) != 0)
        return Failure{"the data is not a WebP file (no RIFF WEBP header)"};
    WebPBitstreamFeatures features;
    VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
    if (status != VP8_STATUS_OK) return Failure{status_text(status)};
    if (features.has_animation) return first_frame(bytes, features);

    DecodeBudget budget;
    if (auto refused = charge_decoder(budget, features)) return *refused;
    auto made = budget.allocate(static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height),
                                features.has_alpha ? PixelType::Rgba8 : PixelType::Rgb8);
    if (!made) return made;
    Image image = std::move(*made);
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return Failure{"libwebp could not start"};
    config.output.colorspace = features.has_alpha ? MODE_RGBA : MODE_RGB;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = image.u8().data();
    config.output.u.RGBA.stride = static_cast<int>(image.width() * image.channels());
    config.output.u.RGBA.size = image.u8().size();
    status = WebPDecode(bytes.data(), bytes.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) return Failure{status_text(status)};
    return image;
}

}  // namespace tamrik::image
