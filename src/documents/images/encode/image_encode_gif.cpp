// GIF through giflib: one frame, no repeat count. An image of at most 256 colours (255 when some pixels are
// transparent) keeps them exactly; a richer one is reduced by giflib's median-cut quantiser. Pixels whose
// alpha is below one half become the transparent index. 8-bit RGB and RGB with alpha only.
#include <gif_lib.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "documents/images/encode/image_encoders.hpp"
#include "documents/images/libraries/image_libraries.hpp"

namespace tamrik::image {
namespace {

// Turns the pixels into a palette and one index per pixel, then has giflib compress the indices
// and hand the bytes to the sink through a callback. The palette is complete before giflib opens
// its output, so a failure to build it writes nothing. Errors come from two sides, the sink and
// giflib; the sink's own failure is kept in GifOutput and takes precedence when reported.
constexpr std::uint32_t kLargestSide = 65535;
constexpr std::uint8_t kAlphaThreshold = 128;

// While `transparent` is NO_TRANSPARENT_COLOR, no graphics control block is written. Otherwise it
// is an index into `colours`, which holds a placeholder entry there.
struct Palette {
    std::vector<GifColorType> colours;
    std::vector<GifByteType> indices;  // one per pixel
    int transparent = NO_TRANSPARENT_COLOR;
};

bool is_transparent(const std::uint8_t* p, unsigned channels) { return channels == 4 && p[3] < kAlphaThreshold; }

// The image's own colours when they fit in `limit`; none otherwise.
std::optional<Palette> exact_palette(const Image& image, int limit) {
    const unsigned channels = image.channels();
    const std::size_t pixels = static_cast<std::size_t>(image.width()) * image.height();
    const std::uint8_t* s = image.u8().data();
    Palette palette;
    // Indices start at 0, and transparent pixels keep that value until make_palette overwrites it.
    palette.indices.resize(pixels);
    std::unordered_map<std::uint32_t, GifByteType> seen;
    seen.reserve(512);
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t* p = s + i * channels;
        if (is_transparent(p, channels)) continue;
        std::uint32_t key = p[0] << 16 | p[1] << 8 | p[2];
        // The next free index is offered as the value, so colours are numbered in order of first
        // appearance and a known colour keeps its earlier index.
        auto [it, added] = seen.try_emplace(key, static_cast<GifByteType>(palette.colours.size()));
        if (added) {
            // Checked before the colour is stored, so exactly `limit` colours still fit. With a
            // limit of 256, the 257th offers an index that wraps to 0, but the whole palette is
            // dropped here.
            if (static_cast<int>(palette.colours.size()) == limit) return std::nullopt;
            palette.colours.push_back({p[0], p[1], p[2]});
        }
        palette.indices[i] = it->second;
    }
    return palette;
}

// giflib wants the three components in separate planes. Transparent pixels are passed along with
// the rest, and make_palette replaces their indices afterwards.
Result<Palette> quantised_palette(const Image& image, int limit) {
    const unsigned channels = image.channels();
    const std::size_t pixels = static_cast<std::size_t>(image.width()) * image.height();
    const std::uint8_t* s = image.u8().data();
    std::vector<GifByteType> red(pixels), green(pixels), blue(pixels);
    for (std::size_t i = 0; i < pixels; ++i) {
        red[i] = s[i * channels];
        green[i] = s[i * channels + 1];
        blue[i] = s[i * channels + 2];
    }
    Palette palette;
    palette.indices.resize(pixels);
    palette.colours.resize(256);
    // Goes in as the most colours allowed and comes back as the number in use, to which the
    // palette is then cut.
    int size = limit;
    if (giflib().GifQuantizeBuffer(image.width(), image.height(), &size, red.data(), green.data(), blue.data(), palette.indices.data(),
                          palette.colours.data()) == GIF_ERROR)
        return Failure{"Could not encode the GIF image: the colours could not be reduced to a palette"};
    palette.colours.resize(size);
    return palette;
}

Result<Palette> make_palette(const Image& image) {
    const unsigned channels = image.channels();
    const std::size_t pixels = static_cast<std::size_t>(image.width()) * image.height();
    bool any_transparent = false;
    for (std::size_t i = 0; i < pixels && !any_transparent; ++i) any_transparent = is_transparent(image.u8().data() + i * channels, channels);
    // One of the 256 indices a byte can hold is set aside for transparency.
    const int limit = any_transparent ? 255 : 256;
    auto exact = exact_palette(image, limit);
    Result<Palette> palette = exact ? Result<Palette>(std::move(*exact)) : quantised_palette(image, limit);
    if (!palette || !any_transparent) return palette;
    // The entry right after the real colours: 10 colours give index 10, and a full 255 give index
    // 255, the last that fits. An image with no opaque pixel gets index 0.
    palette->transparent = static_cast<int>(palette->colours.size());
    palette->colours.push_back({0, 0, 0});
    for (std::size_t i = 0; i < pixels; ++i)
        if (is_transparent(image.u8().data() + i * channels, channels)) palette->indices[i] = static_cast<GifByteType>(palette->transparent);
    return palette;
}

struct GifOutput {
    ByteSink* sink;
    Status failure;
};

// Called by giflib, which takes a count other than `length` as a write error. After the first
// failure nothing more reaches the sink, not even what giflib writes on closing, and that failure
// is preserved.
int write_bytes(GifFileType* gif, const GifByteType* data, int length) {
    auto* out = static_cast<GifOutput*>(gif->UserData);
    if (out->failure) return 0;
    out->failure = out->sink->write(std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length)));
    return out->failure ? 0 : length;
}

// The smallest table size in bits, never below 1 because a GIF colour table has at least two
// entries: 1 or 2 colours give 1, 3 give 2, 256 give 8.
int bits_for(std::size_t colours) {
    int bits = 1;
    while ((std::size_t{1} << bits) < colours) ++bits;
    return bits;
}

}  // namespace

Status encode_gif(const Image& image, ByteSink& sink) {
    if (image.type() != PixelType::Rgb8 && image.type() != PixelType::Rgba8) return refused_type(OutputFormat::Gif, image.type());
    if (image.width() > kLargestSide || image.height() > kLargestSide)
        return Failure{fmt::format("The GIF encoder cannot write an image of {}x{} pixels: width and height must each be at most {}",
                                   image.width(), image.height(), kLargestSide)};
    if (!giflib().error.empty()) return Failure{fmt::format("Could not encode the GIF image: {}", giflib().error)};
    auto palette = make_palette(image);
    if (!palette) return palette.error();
    const int bits = bits_for(palette->colours.size());
    // Colour tables come only in powers of two, and GifMakeMapObject refuses other counts; 5
    // colours are padded with black to 8.
    palette->colours.resize(std::size_t{1} << bits, GifColorType{0, 0, 0});

    GifOutput out{&sink, std::nullopt};
    int error = 0;
    GifFileType* gif = giflib().EGifOpen(&out, write_bytes, &error);
    if (!gif) return Failure{fmt::format("Could not encode the GIF image: {}", giflib().GifErrorString(error))};
    // Closes the GIF on the early returns below. It points at `error`, which is declared earlier
    // and so outlives it.
    struct Close {
        GifFileType* gif;
        int* error;
        bool closed = false;
        ~Close() {
            if (!closed) giflib().EGifCloseFile(gif, error);
        }
    } close{gif, &error};
    ColorMapObject* map = giflib().GifMakeMapObject(1 << bits, palette->colours.data());
    if (!map) return Failure{"Could not encode the GIF image: no memory for the palette"};
    struct FreeMap {
        ColorMapObject* map;
        ~FreeMap() { giflib().GifFreeMapObject(map); }
    } free_map{map};

    // giflib knows only that a write failed, so the sink's more precise failure is preferred.
    auto failed = [&]() -> Status {
        if (out.failure) return out.failure;
        return Failure{fmt::format("Could not encode the GIF image: {}", giflib().GifErrorString(gif->Error))};
    };
    // Transparency needs the 89a version, and the version is written along with the screen
    // descriptor, so this must come first.
    if (palette->transparent != NO_TRANSPARENT_COLOR) giflib().EGifSetGifVersion(gif, true);
    if (giflib().EGifPutScreenDesc(gif, static_cast<int>(image.width()), static_cast<int>(image.height()), bits, 0, map) == GIF_ERROR)
        return failed();
    if (palette->transparent != NO_TRANSPARENT_COLOR) {
        GraphicsControlBlock control{};
        control.DisposalMode = DISPOSAL_UNSPECIFIED;
        control.UserInputFlag = false;
        control.DelayTime = 0;
        control.TransparentColor = palette->transparent;
        GifByteType extension[4];
        giflib().EGifGCBToExtension(&control, extension);
        // A graphics control block applies to the image that follows it, hence its place before
        // the image descriptor.
        if (giflib().EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, sizeof extension, extension) == GIF_ERROR) return failed();
    }
    // The null map makes the frame use the global palette given with the screen descriptor.
    if (giflib().EGifPutImageDesc(gif, 0, 0, static_cast<int>(image.width()), static_cast<int>(image.height()), false, nullptr) == GIF_ERROR)
        return failed();
    for (std::uint32_t y = 0; y < image.height(); ++y)
        if (giflib().EGifPutLine(gif, palette->indices.data() + static_cast<std::size_t>(y) * image.width(), static_cast<int>(image.width())) ==
            GIF_ERROR)
            return failed();
    // Set before the call so that the destructor cannot close the file a second time, whatever the
    // result. Closing releases `gif`, so the error is read from `error` and not from gif->Error.
    // The end of the file is written here, so a sink failure can still appear.
    close.closed = true;
    if (giflib().EGifCloseFile(gif, &error) == GIF_ERROR) {
        if (out.failure) return out.failure;
        return Failure{fmt::format("Could not encode the GIF image: {}", giflib().GifErrorString(error))};
    }
    return std::nullopt;
}

}  // namespace tamrik::image
