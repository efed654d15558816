// Helpers of the image tests: Pillow as the independent reader, fixture programs, and an image's pixels
// as 8-bit RGBA for comparison.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "documents/images/pixels/image_buffer.hpp"
#include "support/json/json.hpp"
#include "support/reply.hpp"
#include "support/run_program.hpp"
#include "support/scratch_folder.hpp"

namespace tamrik::testing {

// Images that Debian's packages ship, written by nobody here.
inline const std::string kSdlSamples = "/usr/libexec/installed-tests/SDL2_image";
inline const std::string kSdlSample = kSdlSamples + "/sample.png";                          // 23 x 42 RGB
inline const std::string kGnomeBackgrounds = "/usr/share/backgrounds/gnome";
inline const std::string kPhoto = kGnomeBackgrounds + "/vnc-d.webp";                        // 256 x 256 RGB
inline const std::string kLarge = kGnomeBackgrounds + "/adwaita-d.webp";                    // 4096 x 4096 RGB
inline const std::string kAdwaitaIcons = "/usr/share/icons/Adwaita";
inline const std::string kIcon = kAdwaitaIcons + "/256x256/places/user-trash.png";          // 256 x 256 RGBA

inline std::string test_data(const std::string& name) { return std::string(std::getenv("TAMRIK_TEST_DATA")) + "/" + name; }

// Pillow's view of each path (one JSON object per path, in order); with `pixels_folder`, each image's
// RGBA bytes are in pixels_folder/<index>.rgba.
inline std::vector<Json> pillow_probe(const std::vector<std::string>& paths, const std::string& pixels_folder = "") {
    std::vector<std::string> argv = {"/usr/bin/python3", test_data("images/pillow_probe.py")};
    if (!pixels_folder.empty()) argv.insert(argv.end(), {"-o", pixels_folder});
    argv.insert(argv.end(), paths.begin(), paths.end());
    ProgramResult result = run_program(argv);
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<Json> lines;
    std::size_t start = 0;
    while (start < result.out.size()) {
        std::size_t end = result.out.find('\n', start);
        lines.push_back(parse(result.out.substr(start, end - start)));
        start = end == std::string::npos ? result.out.size() : end + 1;
    }
    EXPECT_EQ(lines.size(), paths.size());
    return lines;
}

// Runs a fixture-making program; a failure is a broken test.
inline void make_fixture(const std::vector<std::string>& argv) {
    ProgramResult result = run_program(argv);
    ASSERT_EQ(result.status, 0) << argv.back() << ": " << result.err;
}

// A fixture program's arguments with "{}" replaced by the file's path.
inline std::vector<std::string> with_path(std::vector<std::string> argv, const std::string& path) {
    for (auto& a : argv)
        if (a == "{}") a = path;
        else if (auto at = a.find("{}"); at != std::string::npos) a.replace(at, 2, path);
    return argv;
}

// A Pillow script (with Image imported; the path is sys.argv[1]) and an ImageMagick convert call.
inline std::vector<std::string> pil(const std::string& code) { return {"/usr/bin/python3", "-c", "from PIL import Image\n" + code, "{}"}; }
inline std::vector<std::string> im(std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/bin/convert");
    return args;
}

// The image as 8-bit RGBA (16-bit samples keep their high byte, floats are clamped to 0..1).
inline std::vector<std::uint8_t> to_rgba8(const image::Image& img) {
    const auto l = image::layout(img.type());
    const std::size_t pixels = static_cast<std::size_t>(img.width()) * img.height();
    std::vector<std::uint8_t> out(pixels * 4);
    for (std::size_t i = 0; i < pixels; ++i) {
        std::uint8_t s[4] = {0, 0, 0, 255};
        for (unsigned c = 0; c < l.channels; ++c) {
            std::size_t k = i * l.channels + c;
            double v = l.kind == image::SampleKind::U8    ? img.u8()[k]
                       : l.kind == image::SampleKind::U16 ? img.u16()[k] / 257.0
                                                          : std::clamp(img.f32()[k], 0.0f, 1.0f) * 255.0;
            s[c] = static_cast<std::uint8_t>(v + 0.5);
        }
        if (l.grey) {
            std::uint8_t alpha = l.alpha ? s[1] : 255;
            s[1] = s[2] = s[0];
            s[3] = alpha;
        }
        std::copy(s, s + 4, &out[i * 4]);
    }
    return out;
}

// How far two images' RGBA bytes are apart: the mean absolute difference of each channel and the largest
// difference of any sample. Pixels transparent in both may carry any colour and are left out.
struct Difference {
    double mean[4] = {0, 0, 0, 0};
    int worst = 0;
    double largest_mean() const { return std::max({mean[0], mean[1], mean[2], mean[3]}); }
};
inline Difference difference(const std::vector<std::uint8_t>& a, const std::string& b) {
    Difference d;
    EXPECT_EQ(a.size(), b.size());
    if (a.size() != b.size() || a.empty()) return d;
    double sum[4] = {0, 0, 0, 0};
    std::size_t counted = 0;
    for (std::size_t i = 0; i + 3 < a.size(); i += 4) {
        if (a[i + 3] == 0 && static_cast<std::uint8_t>(b[i + 3]) == 0) continue;
        ++counted;
        for (int c = 0; c < 4; ++c) {
            int v = std::abs(int(a[i + c]) - int(static_cast<std::uint8_t>(b[i + c])));
            sum[c] += v;
            d.worst = std::max(d.worst, v);
        }
    }
    for (int c = 0; c < 4; ++c) d.mean[c] = counted ? sum[c] / counted : 0;
    return d;
}
inline Difference difference(const std::string& a, const std::string& b) {
    return difference(std::vector<std::uint8_t>(a.begin(), a.end()), b);
}

}  // namespace tamrik::testing
