// WebP through libwebp: 8-bit RGB, or RGBA when the file carries alpha; an animation gives its first
// frame on the full canvas.
#include <webp/decode.h>
#include <webp/demux.h>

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

Result<Image> first_frame(Bytes bytes, const WebPBitstreamFeatures& features) {
    auto made = Image::allocate(static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height),
                                features.has_alpha ? PixelType::Rgba8 : PixelType::Rgb8);
    if (!made) return made;
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return Failure{"libwebp could not start"};
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    WebPData data{bytes.data(), bytes.size()};
    std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)> decoder(WebPAnimDecoderNew(&data, &options), WebPAnimDecoderDelete);
    if (!decoder) return Failure{"damaged WebP animation"};
    WebPAnimInfo info;
    if (!WebPAnimDecoderGetInfo(decoder.get(), &info)) return Failure{"damaged WebP animation"};
    std::uint8_t* canvas = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp)) return Failure{"damaged WebP animation frame"};
    Image image = std::move(*made);
    if (info.canvas_width != image.width() || info.canvas_height != image.height()) return Failure{"damaged WebP animation"};
    auto out = image.u8();
    std::size_t pixels = static_cast<std::size_t>(image.width()) * image.height();
    if (features.has_alpha) {
        std::memcpy(out.data(), canvas, pixels * 4);
    } else {
        for (std::size_t i = 0; i < pixels; ++i) std::memcpy(&out[i * 3], canvas + i * 4, 3);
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

    auto made = Image::allocate(static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height),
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
