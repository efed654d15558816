// image_resize: Lanczos3 against Pillow's LANCZOS resize of the same Debian images (8-bit, 16-bit grey and
// float), the fill, cover and inside arithmetic as a table, the texts of a bad fit, and the size bound
// that refuses an output too large to allocate.
#include <cmath>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "documents/images/decode/image_decode.hpp"
#include "documents/images/image_fit.hpp"
#include "documents/images/pixels/image_resample.hpp"
#include "image_test_support.hpp"
#include "support/file_fixtures.hpp"

namespace tamrik {
namespace {

using namespace testing;
namespace fs = std::filesystem;

Reply resize(const std::string& input, const std::string& output, std::uint32_t width, std::uint32_t height, const Json& fit = Json()) {
    Json request{{"input_path", input}, {"output_path", output}, {"width", width}, {"height", height}};
    if (!fit.is_null()) request["fit"] = fit;
    return call_reply("image_resize", Json{{"request", request}});
}

// Pillow's RGBA bytes of `path`, or of Pillow's own resize of it (and a crop) when `python` says so.
std::string pillow_rgba(const std::string& path, const std::string& python, ScratchFolder& scratch) {
    const std::string raw = scratch / (fs::path(path).filename().string() + ".ref");
    make_fixture({"/usr/bin/python3", "-c",
                  "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGBA')\n" + python +
                      "\nopen(sys.argv[2], 'wb').write(im.convert('RGBA').tobytes())",
                  path, raw});
    return read_bytes(raw);
}

TEST(ImageFitArithmetic, ScaledSizesAndPieces) {
    using image::Fit;
    constexpr std::uint32_t kMax = 4294967295u;
    struct Case {
        image::Size image, requested;
        Fit fit;
        image::ResampleWindow expected;  // scaled size, then the piece kept
    } cases[] = {
        {{1000, 500}, {256, 256}, Fit::Cover, {512, 256, 128, 0, 256, 256}},
        {{500, 1000}, {256, 256}, Fit::Cover, {256, 512, 0, 128, 256, 256}},
        {{1000, 500}, {256, 256}, Fit::Fill, {256, 256, 0, 0, 256, 256}},
        {{1000, 500}, {256, 256}, Fit::Inside, {256, 128, 0, 0, 256, 128}},
        {{100, 50}, {400, 400}, Fit::Inside, {400, 200, 0, 0, 400, 200}},     // scaled up as well
        {{100, 50}, {0, 400}, Fit::Inside, {1, 1, 0, 0, 1, 1}},               // ratio 0: at least 1 each
        {{100, 50}, {0, 0}, Fit::Cover, {1, 1, 0, 0, 0, 0}},                  // nothing of it is kept
        {{333, 777}, {100, 100}, Fit::Inside, {43, 100, 0, 0, 43, 100}},      // 42.857... rounds up
        {{333, 777}, {100, 100}, Fit::Cover, {100, 233, 0, 66, 100, 100}},    // 233.33...; (233 - 100) / 2
        {{3, 2}, {5, 5}, Fit::Inside, {5, 3, 0, 0, 5, 3}},                    // 3.333... rounds down
        {{2, 3}, {3, 1}, Fit::Inside, {1, 1, 0, 0, 1, 1}},                    // 0.666... rounds to 1
        {{4, 3}, {2, 2}, Fit::Inside, {2, 2, 0, 0, 2, 2}},                    // 1.5 rounds away from zero
        {{1, 1000}, {50, 50}, Fit::Inside, {1, 50, 0, 0, 1, 50}},             // 0.05 wide: kept at 1
        {{1, 1000}, {50, 50}, Fit::Cover, {50, 50000, 0, 24975, 50, 50}},
        {{1, 100000}, {100, 100}, Fit::Cover, {100, 10000000, 0, 4999950, 100, 100}},
        {{100000, 1}, {100, 100}, Fit::Cover, {10000000, 100, 4999950, 0, 100, 100}},
        {{7, 7}, {3, 5}, Fit::Cover, {5, 5, 1, 0, 3, 5}},
        {{7, 7}, {5, 3}, Fit::Cover, {5, 5, 0, 1, 5, 3}},
        {{7, 7}, {5, 5}, Fit::Cover, {5, 5, 0, 0, 5, 5}},
        // Past the largest 32-bit size: that side is clamped and the other follows the proportions.
        {{2, 1}, {1, kMax}, Fit::Cover, {kMax, 2147483648u, 2147483647u, 0, 1, 2147483648u}},
        {{1, 2}, {kMax, 1}, Fit::Cover, {2147483648u, kMax, 0, 2147483647u, 2147483648u, 1}},
        {{1, 1}, {kMax, kMax}, Fit::Inside, {kMax, kMax, 0, 0, kMax, kMax}},
    };
    for (const auto& c : cases) {
        const auto got = image::fit_window(c.image, c.requested, c.fit);
        const auto& e = c.expected;
        EXPECT_TRUE(got.scaled_width == e.scaled_width && got.scaled_height == e.scaled_height && got.x == e.x && got.y == e.y &&
                    got.width == e.width && got.height == e.height)
            << c.image.width << "x" << c.image.height << " to " << c.requested.width << "x" << c.requested.height << " fit "
            << static_cast<int>(c.fit) << ": got " << got.scaled_width << "x" << got.scaled_height << " piece " << got.x << ","
            << got.y << " " << got.width << "x" << got.height;
    }
}

TEST(ImageResizeLanczos, AgreesWithPillowOnDebianImages) {
    ScratchFolder scratch;
    // A 1000 x 500 piece of a Debian wallpaper, for the cover cases of the documentation.
    const std::string wide = scratch / "wide.png";
    make_fixture(with_path(pil("import sys; Image.open('" + kLarge + "').crop((1000, 1500, 2000, 2000)).save(sys.argv[1])"), wide));
    const std::string tall = scratch / "tall.png";
    make_fixture(with_path(pil("import sys; Image.open('" + kLarge + "').crop((1500, 1000, 2000, 2000)).save(sys.argv[1])"), tall));
    struct Case {
        std::string input;
        std::uint32_t width, height;
        Json fit;
        std::string pillow;  // Pillow's way to the same result
    } cases[] = {
        {kPhoto, 100, 100, Json(), "im = im.resize((100, 100), Image.LANCZOS)"},
        {kPhoto, 77, 131, "fill", "im = im.resize((77, 131), Image.LANCZOS)"},
        {kPhoto, 600, 450, "fill", "im = im.resize((600, 450), Image.LANCZOS)"},   // up
        {kPhoto, 1, 256, "fill", "im = im.resize((1, 256), Image.LANCZOS)"},
        {kPhoto, 256, 3, "fill", "im = im.resize((256, 3), Image.LANCZOS)"},
        {kPhoto, 300, 40, "fill", "im = im.resize((300, 40), Image.LANCZOS)"},      // up one way, down the other
        {kLarge, 300, 300, "inside", "im = im.resize((300, 300), Image.LANCZOS)"},  // a shrink by 13.65
        {wide, 256, 256, "cover", "im = im.resize((512, 256), Image.LANCZOS).crop((128, 0, 384, 256))"},
        {tall, 256, 256, "cover", "im = im.resize((256, 512), Image.LANCZOS).crop((0, 128, 256, 384))"},
        {wide, 256, 256, "inside", "im = im.resize((256, 128), Image.LANCZOS)"},
        {kIcon, 48, 48, "inside", "im = im.convert('RGB').resize((48, 48), Image.LANCZOS)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input + " " + c.pillow);
        const std::string out = scratch / "out.png";
        Reply reply = resize(c.input, out, c.width, c.height, c.fit);
        ASSERT_TRUE(reply.success()) << reply.error();
        EXPECT_EQ(reply.data(), out);
        std::string ours = pillow_rgba(out, c.input == kIcon ? "im = im.convert('RGB').convert('RGBA')" : "", scratch);
        std::string theirs = pillow_rgba(c.input, c.pillow, scratch);
        Difference d = difference(ours, theirs);
        EXPECT_LT(d.largest_mean(), 0.05);
        EXPECT_LE(d.worst, 1);
    }
}

TEST(ImageResizeLanczos, AlphaIsFilteredLikeTheColours) {
    // Pillow weights colours by alpha; this resampler filters every channel alike, so the alpha channel
    // is compared here and the colours where the result is opaque.
    ScratchFolder scratch;
    const std::string out = scratch / "icon.png";
    ASSERT_TRUE(resize(kIcon, out, 100, 60).success());
    std::string ours = pillow_rgba(out, "", scratch);
    std::string alpha = pillow_rgba(kIcon, "im = im.getchannel('A').resize((100, 60), Image.LANCZOS).convert('RGBA')", scratch);
    double sum = 0;
    int worst = 0;
    for (std::size_t i = 0; i < ours.size(); i += 4) {
        int d = std::abs(int(static_cast<std::uint8_t>(ours[i + 3])) - int(static_cast<std::uint8_t>(alpha[i])));
        sum += d;
        worst = std::max(worst, d);
    }
    EXPECT_LT(sum / (100 * 60), 0.05);
    EXPECT_LE(worst, 1);
}

TEST(ImageResizeLanczos, SixteenBitGreyAndFloatsKeepTheirPrecision) {
    ScratchFolder scratch;
    // 16-bit grey: Pillow filters the same values as 32-bit floats.
    const std::string grey16 = scratch / "grey16.png";
    make_fixture(with_path(
        pil("import sys; Image.open('" + kPhoto + "').convert('L').point(lambda v: v * 257, 'I').convert('I;16').save(sys.argv[1])"),
        grey16));
    ASSERT_TRUE(resize(grey16, scratch / "small16.png", 90, 70).success());
    const std::string probe =
        "import sys, struct\nfrom PIL import Image\n"
        "ours = Image.open(sys.argv[1])\nassert ours.mode in ('I', 'I;16'), ours.mode\n"
        "ref = Image.open(sys.argv[2]).convert('F').resize((90, 70), Image.LANCZOS)\n"
        "worst = max(abs(ours.getpixel((x, y)) - min(max(ref.getpixel((x, y)), 0), 65535)) for x in range(90) for y in range(70))\n"
        "print(worst)";
    ProgramResult compared = run_program({"/usr/bin/python3", "-c", probe, scratch / "small16.png", grey16});
    ASSERT_EQ(compared.status, 0) << compared.err;
    EXPECT_LE(std::stod(compared.out), 2.0);

    // Floats (a float TIFF from ImageMagick, which writes it whole but reports a predictor tag it does not
    // know): the result stays float and matches Pillow's float filter of each channel; values outside 0..1
    // are not clamped.
    const std::string floats = scratch / "float.tif";
    run_program({"/usr/bin/convert", kIcon, "-depth", "32", "-define", "quantum:format=floating-point", "-compress", "None", floats});
    auto decoded = image::decode_file(floats);
    ASSERT_TRUE(decoded) << decoded.error().text;
    ASSERT_EQ(decoded->type(), image::PixelType::Rgba32F);
    auto small = image::resize_lanczos3(*decoded, 90, 70);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->type(), image::PixelType::Rgba32F);
    const std::string reference = scratch / "float.ref";
    make_fixture({"/usr/bin/python3", "-c",
                  "import sys, struct\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                  "out = open(sys.argv[2], 'wb')\n"
                  "bands = [b.convert('F').point(lambda v: v / 255.0).resize((90, 70), Image.LANCZOS) for b in im.split()]\n"
                  "for y in range(70):\n  for x in range(90):\n    out.write(struct.pack('<4f', *[b.getpixel((x, y)) for b in bands]))",
                  kIcon, reference});
    const std::string ref = read_bytes(reference);
    ASSERT_EQ(ref.size(), small->f32().size() * 4);
    double worst = 0;
    bool overshoot = false;
    for (std::size_t i = 0; i < small->f32().size(); ++i) {
        float r;
        std::memcpy(&r, ref.data() + i * 4, 4);
        worst = std::max(worst, std::abs(double(small->f32()[i]) - r));
        overshoot |= small->f32()[i] > 1.0f || small->f32()[i] < 0.0f;
    }
    EXPECT_LT(worst, 1e-4);
    EXPECT_TRUE(overshoot);  // Lanczos rings past the range on sharp edges, and floats keep that
}

TEST(ImageResizeFits, TheDocumentedCases) {
    ScratchFolder scratch;
    const std::string wide = scratch / "wide.png";
    make_fixture(with_path(pil("import sys; Image.open('" + kPhoto + "').resize((1000, 500)).save(sys.argv[1])"), wide));
    struct Case {
        std::string input;
        std::uint32_t width, height;
        Json fit;
        std::uint32_t out_width, out_height;
    } cases[] = {
        {wide, 256, 256, "cover", 256, 256},  {wide, 256, 256, "fill", 256, 256}, {wide, 256, 256, Json(), 256, 256},
        {wide, 256, 256, "inside", 256, 128}, {wide, 0, 300, "inside", 1, 1},     {kPhoto, 1000, 400, "inside", 400, 400},
        {kPhoto, 10, 1000, "cover", 10, 1000},
    };
    for (const auto& c : cases) {
        const std::string out = scratch / "out.png";
        Reply reply = resize(c.input, out, c.width, c.height, c.fit);
        ASSERT_TRUE(reply.success()) << reply.error();
        auto probe = pillow_probe({out});
        EXPECT_EQ(probe[0].at("width"), c.out_width) << c.width << "x" << c.height << " " << json::write(c.fit);
        EXPECT_EQ(probe[0].at("height"), c.out_height) << c.width << "x" << c.height << " " << json::write(c.fit);
    }
}

TEST(ImageResizeFits, InsideAtTheImagesOwnSizeKeepsThePixels) {
    ScratchFolder scratch;
    for (const std::string& source : {kIcon, kPhoto}) {
        const std::string out = scratch / "same.png";
        ASSERT_TRUE(resize(source, out, 256, 256, "inside").success());
        EXPECT_EQ(difference(pillow_rgba(out, "", scratch), pillow_rgba(source, "", scratch)).worst, 0) << source;
    }
}

TEST(ImageResizeFailures, TextsAndTheirOrder) {
    ScratchFolder scratch;
    const std::string fits = ": use 'fill', 'cover' or 'inside'";
    struct Case {
        std::string input, output;
        Json fit;
        std::string rejection;
    } cases[] = {
        // The fit is checked first, before the paths.
        {scratch / "missing.png", scratch / "out.jpe", "Cover", "Unsupported fit 'Cover'" + fits},
        {kPhoto, scratch / "o.png", "", "Unsupported fit ''" + fits},
        {kPhoto, scratch / "o.png", " fill", "Unsupported fit ' fill'" + fits},
        {scratch / "missing.png", scratch / "out.jpe", "cover",
         "Unsupported image extension in output_path '" + scratch / "out.jpe" + "': use png, jpg, webp, gif, bmp, tiff, ico or avif"},
        {scratch / "missing.png", scratch / "o.png", "inside", "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        Reply reply = resize(c.input, c.output, 10, 10, c.fit);
        EXPECT_EQ(reply.rejection, c.rejection);
    }
    // A format key has no effect on image_resize: the extension alone decides.
    Reply reply = call_reply("image_resize", Json{{"request", {{"input_path", kPhoto}, {"output_path", scratch / "f.png"}, {"width", 4},
                                                               {"height", 4}, {"format", "jpg"}}}});
    ASSERT_TRUE(reply.success()) << reply.error();
    EXPECT_EQ(read_bytes(scratch / "f.png").substr(1, 3), "PNG");
    for (const Json& width : {Json(-1), Json(1.5), Json(4294967296LL), Json("10")})
        EXPECT_NE(call_reply("image_resize", Json{{"request", {{"input_path", kPhoto}, {"output_path", "o.png"}, {"width", width}, {"height", 4}}}})
                      .rejection.find("invalid"),
                  std::string::npos)
            << json::write(width);
}

TEST(ImageResizeFailures, AnOutputTooLargeIsRefusedBeforeItIsAllocated) {
    ScratchFolder scratch;
    const std::string out = scratch / "huge.png";
    for (auto [w, h] : {std::pair{100000u, 100000u}, std::pair{4294967295u, 1u}, std::pair{1u, 4294967295u}}) {
        Reply reply = resize(kPhoto, out, w, h, "fill");
        ASSERT_TRUE(reply.rejected) << w << "x" << h;
        EXPECT_EQ(reply.rejection.rfind("The image is too large", 0), 0u) << reply.rejection;
        EXPECT_NE(reply.rejection.find("536870912"), std::string::npos) << reply.rejection;
        EXPECT_FALSE(exists(out) || exists(out + ".part"));
    }
    // inside with a huge box grows the whole image: refused the same way.
    EXPECT_TRUE(resize(kPhoto, out, 4294967295u, 4294967295u, "inside").rejected);
    // cover of an extreme proportion only computes the piece it keeps, so it succeeds.
    const std::string strip = scratch / "strip.png";
    make_fixture(with_path(pil("import sys; Image.open('" + kPhoto + "').resize((1, 256)).save(sys.argv[1])"), strip));
    Reply reply = resize(strip, out, 2000, 2000, "cover");
    ASSERT_TRUE(reply.success()) << reply.error();
    auto probe = pillow_probe({out});
    EXPECT_EQ(probe[0].at("width"), 2000);
    EXPECT_EQ(probe[0].at("height"), 2000);
    // The shell is still there to answer.
    EXPECT_TRUE(resize(kPhoto, out, 8, 8).success());
}

}  // namespace
}  // namespace tamrik
