// image_info: sample images that Debian packages ship, read beside Pillow (size, mode, alpha and pixels);
// fixtures of every colour type and readable format; the format names by extension; the failures and
// the log lines.
#include <algorithm>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "documents/images/decode/image_decode.hpp"
#include "documents/images/image_service.hpp"
#include "image_test_support.hpp"
#include "support/file_fixtures.hpp"
#include "support/support_file.hpp"

namespace tamrik {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// The path goes in as the command's JSON arguments, under request.input_path, so a test using this
// helper exercises argument decoding, the image work and the building of the reply together. The
// Reply tells a success, whose data() can be read, from a rejection, whose text the failure tests
// compare.
Reply info(const std::string& path) { return call_reply("image_info", Json{{"request", {{"input_path", path}}}}); }

// Pillow's mode as this shell names it: the colour type and whether it has alpha.
std::pair<std::string, bool> expected_from_pillow(const Json& probe, const std::string& path) {
    // Alpha is taken from its own probe field and not worked out from the mode, because a palette
    // image has mode P whether or not one of its colours is transparent.
    const std::string mode = probe.at("mode");
    const bool alpha = probe.at("alpha");
    // The extension is compared as written, so an upper-case .GIF would miss the rule below. The
    // test comes before the modes because a palette GIF may be probed as P without alpha, yet the
    // expected answer is still RGB with alpha.
    std::string ext = fs::path(path).extension().string();
    // A GIF frame is laid on a transparent canvas: always RGBA.
    if (ext == ".gif") return {"RGB", true};
    // Bilevel images count as plain grey, since no separate name exists for one-bit pixels: mode 1
    // without alpha gives Grayscale and false, mode LA with alpha gives Grayscale and true.
    if (mode == "1" || mode == "L" || mode == "LA") return {"Grayscale", alpha};
    // Only these two 16-bit modes are told apart. A mode not listed in either test falls through
    // to RGB, so a new sample with another mode needs a look here first.
    if (mode == "I;16" || mode == "I;16B") return {"Grayscale 16-bit", alpha};
    return {"RGB", alpha};  // RGB, RGBA, P and PA expand to RGB(A)
}

// The order of the returned list matters to the caller: the position of a path is also the number
// in the name of the pixel file that belongs to it.
std::vector<std::string> sample_images() {
    std::vector<std::string> paths;
    for (const char* name : {"sample.bmp", "palette.bmp", "svg.bmp", "svg64.bmp", "svg-class.bmp", "palette.gif", "sample.ico",
                             "sample.jpg", "sample.png", "sample.pnm", "sample.tga", "sample.tif", "sample.webp"})
        paths.push_back(kSdlSamples + "/" + name);
    for (const char* name : {"vnc-d.webp", "vnc-l.webp", "symbolic-l.webp", "truchet-d.webp"})
        paths.push_back(kGnomeBackgrounds + "/" + name);
    // Icons of the Adwaita theme: PNGs of several sizes and kinds.
    std::vector<std::string> icons;
    // The directory iterator gives entries in no specified order, so the icons are gathered first
    // and sorted below. Without the sort, the icons picked could change from one machine to the
    // next.
    for (const auto& entry : fs::recursive_directory_iterator(kAdwaitaIcons))
        if (entry.path().extension() == ".png") icons.push_back(entry.path().string());
    std::sort(icons.begin(), icons.end());
    // Picks icons 0, 20, 40 and so on up to 380, so at most 20 of them. With the 13 SDL samples
    // and the 4 backgrounds that makes at most 37 paths; a theme with fewer icons gives fewer
    // paths and no error here.
    for (std::size_t i = 0; i < icons.size() && i < 400; i += 20) paths.push_back(icons[i]);
    return paths;
}

TEST(ImageInfoSamples, AgreeWithPillowOnSizeModeAlphaAndPixels) {
    ScratchFolder scratch;
    auto paths = sample_images();
    // Guards against a test that passes because it found little to read. 17 paths are named
    // outright, so 30 needs at least 13 icons picked, which means at least 241 PNGs in the theme
    // folder.
    ASSERT_GE(paths.size(), 30u);
    // One call probes the whole list. It returns one JSON entry per path in the same order and
    // leaves the RGBA pixels of path i in the scratch folder as i.rgba, which the loop reads back
    // below.
    auto probes = pillow_probe(paths, scratch.path().string());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        // A failed ASSERT leaves the whole test, so later samples are then not looked at; the
        // EXPECT checks further down let the loop go on. The trace above names the sample in
        // either case.
        ASSERT_FALSE(probes[i].contains("error")) << json::write(probes[i]);
        Reply reply = info(paths[i]);
        ASSERT_TRUE(reply.success()) << reply.error();
        const Json& data = reply.data();
        EXPECT_EQ(data.at("width"), probes[i].at("width"));
        EXPECT_EQ(data.at("height"), probes[i].at("height"));
        auto [color_type, alpha] = expected_from_pillow(probes[i], paths[i]);
        EXPECT_EQ(data.at("color_type"), color_type) << probes[i].at("mode");
        EXPECT_EQ(data.at("has_alpha"), alpha) << probes[i].at("mode");
        EXPECT_EQ(data.at("file_size"), fs::file_size(paths[i]));

        // The reply carries only facts about the image, so the pixels are obtained by calling the
        // decoder directly. Both sides are brought to four 8-bit samples per pixel before they are
        // compared.
        auto decoded = image::decode_file(paths[i]);
        ASSERT_TRUE(decoded) << decoded.error().text;
        auto ours = to_rgba8(*decoded);
        std::string theirs = read_bytes(scratch / (std::to_string(i) + ".rgba"));
        // This has to stop the test on a mismatch, because the loop below indexes both buffers
        // with the length of ours.
        ASSERT_EQ(ours.size(), theirs.size());
        std::size_t differing = 0;
        int worst = 0;
        // Here k counts samples and not pixels, and k - k % 4 + 3 is the alpha of the pixel that k
        // belongs to: for k = 9, the green of pixel 2, it gives 11. Alpha samples themselves are
        // never skipped, so a pixel transparent on one side only is still caught.
        for (std::size_t k = 0; k < ours.size(); ++k) {
            // Pillow's bytes arrive as char, which may be signed. Without the cast a byte of 200
            // could read as -56 and differ from our 200 by 256.
            int d = std::abs(int(ours[k]) - int(static_cast<std::uint8_t>(theirs[k])));
            // Fully transparent pixels may carry any colour.
            if (k % 4 != 3 && ours[k - k % 4 + 3] == 0 && static_cast<std::uint8_t>(theirs[k - k % 4 + 3]) == 0) continue;
            if (d) ++differing;
            worst = std::max(worst, d);
        }
        // No tolerance is given, not even to the lossy JPEG and WebP samples. The worst difference
        // is what is tested; the number of differing samples is only there to help in reading a
        // failure.
        EXPECT_EQ(worst, 0) << differing << " samples differ";
    }
}

// GIFs whose LZW streams use all 4,096 codes, one going on with the full table (a deferred clear), one
// clearing it after code 4095; 16-colour GIFs whose LZW minimum code size is 9, 10 and 11 (giflib refuses
// sizes above 8), the last with a deferred clear and with clear codes: decoded pixel for pixel as Pillow
// decodes them.
TEST(ImageInfoFixtures, GifLzwStreamsAsPillowReadsThem) {
    ScratchFolder scratch;
    // The script takes the output folder as its argument and must have run before the paths are
    // probed, since the names below are files it leaves there.
    make_fixture({"/usr/bin/python3", testing::support_file("gif_lzw_fixtures.py"), scratch.path().string()});
    std::vector<std::string> paths;
    for (const char* name : {"deferred.gif", "cleared.gif", "wide9.gif", "wide10.gif", "wide11.gif", "wide11-cleared.gif"})
        paths.push_back(scratch / name);
    const auto probes = pillow_probe(paths, scratch.path().string());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        ASSERT_FALSE(probes[i].contains("error")) << json::write(probes[i]);
        Reply reply = info(paths[i]);
        ASSERT_TRUE(reply.success()) << reply.error();
        EXPECT_EQ(reply.data().at("width"), 96);
        auto decoded = image::decode_file(paths[i]);
        ASSERT_TRUE(decoded) << decoded.error().text;
        const auto ours = to_rgba8(*decoded);
        // The buffers are compared inside EXPECT_TRUE and not with EXPECT_EQ, so a failure prints
        // no binary pixel data. A wrong size fails here too, as strings of different lengths are
        // unequal.
        EXPECT_TRUE(std::string(ours.begin(), ours.end()) == read_bytes(scratch / (std::to_string(i) + ".rgba")));
    }
}

// A frame whose data blocks run to the end of the file, without the zero block that ends them (nothing after
// them, or the trailer in its place): Pillow decodes every pixel and so must we, with codes giflib decodes
// and with the wider codes decoded here. Data cut inside the pixels is refused by both.
TEST(ImageInfoFixtures, GifWhoseDataBlocksRunToTheEndOfTheFile) {
    ScratchFolder scratch;
    make_fixture({"/usr/bin/python3", testing::support_file("gif_lzw_fixtures.py"), scratch.path().string()});
    // Cuts off the last two bytes of a good GIF, the zero-length block that ends the image data
    // and the trailer byte. The explicit length 2 is needed because the literal starts with a null
    // byte. EXPECT is used since the fatal ASSERT cannot stand in a function that returns a value.
    auto blocks_of = [&](const std::string& name) {
        const std::string whole = read_bytes(scratch / name);
        EXPECT_EQ(whole.substr(whole.size() - 2), std::string("\0;", 2));
        return whole.substr(0, whole.size() - 2);
    };
    const std::string blocks = blocks_of("deferred.gif"), wide = blocks_of("wide11.gif");
    // The trailer ; has the value 59. Put where the next block's length byte belongs, it can be
    // taken for a block of 59 bytes that are not there, and the image must decode all the same.
    // The cut cases lose a further 40 bytes from the last data, so pixels are really missing.
    const struct {
        std::string name, bytes;
        bool decodes;
    } cases[] = {
        {"no-end-block.gif", blocks, true},
        {"trailer-for-end-block.gif", blocks + ";", true},
        {"pixels-cut.gif", blocks.substr(0, blocks.size() - 40), false},
        {"wide-no-end-block.gif", wide, true},
        {"wide-trailer-for-end-block.gif", wide + ";", true},
        {"wide-pixels-cut.gif", wide.substr(0, wide.size() - 40), false},
    };
    std::vector<std::string> paths;
    for (const auto& c : cases) {
        paths.push_back(scratch / c.name);
        write_bytes(paths.back(), c.bytes);
    }
    const auto probes = pillow_probe(paths, scratch.path().string());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        // Checks the expectation against Pillow first: a file marked as decoding must be probed
        // without an error, and a cut one with an error. Our decoder is then held to the same
        // column.
        EXPECT_EQ(probes[i].contains("error"), !cases[i].decodes) << json::write(probes[i]);
        auto decoded = image::decode_file(paths[i]);
        // The message must be the same for the ordinary codes and the wide ones, so a caller
        // cannot tell from the text which decoding path refused the file. The continue keeps the
        // code below from dereferencing a result that holds an error.
        if (!cases[i].decodes) {
            ASSERT_FALSE(decoded);
            EXPECT_EQ(decoded.error().text, "Could not decode the GIF image: Image is defective, decoding aborted");
            continue;
        }
        ASSERT_TRUE(decoded) << decoded.error().text;
        const auto ours = to_rgba8(*decoded);
        EXPECT_TRUE(std::string(ours.begin(), ours.end()) == read_bytes(scratch / (std::to_string(i) + ".rgba")));
    }
}

// BMP files written byte by byte (tests/support/bmp_fixtures.py, each beside the pixels it holds): 16-bit bit
// fields with an alpha mask in every header that can carry one, and one whose alpha mask is zero; OS/2
// bitmaps whose palettes are shorter than their depth allows, which Pillow reads the same.
TEST(ImageInfoFixtures, BitmapsOfSixteenBitAlphaAndShortOs2Palettes) {
    ScratchFolder scratch;
    make_fixture({"/usr/bin/python3", testing::support_file("bmp_fixtures.py"), scratch.path().string()});
    // The two flags are separate matters: alpha is what the reply must say, pillow_reads adds a
    // second comparison. The x4r4g4b4 case has the layout of a4r4g4b4 with an empty alpha mask and
    // must come out without alpha.
    const struct {
        std::string name;
        bool alpha, pillow_reads;
    } cases[] = {
        {"a4r4g4b4-v5", true, false},  {"a1r5g5b5-v4", true, false},     {"a4r4g4b4-v3", true, false},
        {"a4r4g4b4-alpha-bit-fields", true, false}, {"x4r4g4b4-v5", false, false}, {"os2-8bit-16", false, true},
        {"os2-4bit-5", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch / (c.name + ".bmp");
        Reply reply = info(path);
        ASSERT_TRUE(reply.success()) << reply.error();
        EXPECT_EQ(reply.data().at("color_type"), "RGB");
        EXPECT_EQ(reply.data().at("has_alpha"), c.alpha);
        auto decoded = image::decode_file(path);
        ASSERT_TRUE(decoded) << decoded.error().text;
        const auto ours = to_rgba8(*decoded);
        // The reference is the pixel file the fixture script wrote under the same name, so the
        // cases Pillow is not asked about are still checked pixel for pixel.
        EXPECT_TRUE(std::string(ours.begin(), ours.end()) == read_bytes(scratch / (c.name + ".rgba")));
        if (!c.pillow_reads) continue;
        // Pillow's output gets a folder of its own. As each probe is given one path, its pixels
        // land in 0.rgba every time and replace those of the case before, so they have to be
        // compared before the next round. Creating the folder again when it exists does no harm.
        const std::string pillow_pixels = scratch / "pillow";
        std::filesystem::create_directories(pillow_pixels);
        const auto probe = pillow_probe({path}, pillow_pixels);
        ASSERT_FALSE(probe[0].contains("error")) << json::write(probe[0]);
        EXPECT_TRUE(std::string(ours.begin(), ours.end()) == read_bytes(pillow_pixels + "/0.rgba"));
    }
}

TEST(ImageInfoSamples, QoiSampleHoldsThePixelsOfThePngSample) {
    // The SDL samples are one picture in many formats; Pillow here cannot read QOI.
    auto qoi = image::decode_file(kSdlSamples + "/sample.qoi");
    auto png = image::decode_file(kSdlSamples + "/sample.png");
    // Both results are checked before either is dereferenced. The PNG serves as the reference
    // because the sample test above already compares that same file with Pillow's pixels.
    ASSERT_TRUE(qoi && png);
    EXPECT_EQ(qoi->width(), png->width());
    EXPECT_EQ(qoi->height(), png->height());
    EXPECT_EQ(to_rgba8(*qoi), to_rgba8(*png));
}

struct Fixture {
    std::string name;
    // The first element is the program and the rest are its arguments, run only when the loop
    // reaches the case.
    std::vector<std::string> make;  // the program writing it; "{}" stands for the file
    std::string color_type;
    bool alpha;
    // Defaults for the rows that leave the size out. Width and height differ, so swapping them is
    // noticed, and an odd width brings in row padding: a 24-bit BMP row of 7 pixels takes 21 bytes
    // and is padded to 24.
    unsigned width = 7, height = 5;
};

TEST(ImageInfoFixtures, EveryColourTypeOfEveryReadableFormat) {
    const std::string gradient = "gradient:red-blue";
    // The expected columns describe the image as decoded, not as stored. A one-channel grey PNG
    // with a transparent value has alpha, CMYK files come out as RGB, palettes are expanded to
    // RGB, and a GIF has alpha even when its source had none. The float TIFF comes from the
    // program named by an environment variable, which must be set.
    const Fixture cases[] = {
        {"grey.png", pil("import sys; Image.linear_gradient('L').resize((7,5)).save(sys.argv[1])"), "Grayscale", false},
        {"grey-alpha.png", pil("import sys; Image.linear_gradient('L').resize((7,5)).convert('LA').save(sys.argv[1])"), "Grayscale", true},
        {"grey-trns.png", pil("import sys; Image.linear_gradient('L').resize((7,5)).save(sys.argv[1], transparency=0)"), "Grayscale", true},
        {"bilevel.png", pil("import sys; Image.linear_gradient('L').resize((7,5)).convert('1').save(sys.argv[1])"), "Grayscale", false},
        {"rgb.png", pil("import sys; Image.new('RGB',(7,5),(9,99,199)).save(sys.argv[1])"), "RGB", false},
        {"rgba.png", pil("import sys; Image.new('RGBA',(7,5),(9,99,199,7)).save(sys.argv[1])"), "RGB", true},
        {"palette.png", pil("import sys; Image.new('RGB',(7,5),(9,99,199)).convert('P').save(sys.argv[1])"), "RGB", false},
        {"palette-trns.png", pil("import sys; Image.new('RGB',(7,5),(9,99,199)).convert('P').save(sys.argv[1], transparency=0)"), "RGB", true},
        {"grey16.png", pil("import sys; Image.new('I;16',(7,5),40000).save(sys.argv[1])"), "Grayscale 16-bit", false},
        {"grey16-alpha.png", im({"-size", "7x5", "gradient:", "-colorspace", "Gray", "-alpha", "on", "-channel", "A", "-evaluate", "set", "50%",
                                  "-depth", "16", "-define", "png:color-type=4", "PNG:{}"}),
         "Grayscale 16-bit", true},
        {"rgb16.png", im({"-size", "7x5", gradient, "-depth", "16", "PNG48:{}"}), "RGB 16-bit", false},
        {"rgba16.png", im({"-size", "7x5", gradient, "-alpha", "on", "-channel", "A", "-evaluate", "set", "50%", "-depth", "16", "PNG64:{}"}), "RGB 16-bit", true},
        {"interlaced.png", pil("import sys; Image.new('RGB',(7,5),(1,2,3)).save(sys.argv[1], interlace=1)"), "RGB", false},
        {"grey.jpg", pil("import sys; Image.new('L',(7,5),77).save(sys.argv[1])"), "Grayscale", false},
        {"rgb.jpeg", pil("import sys; Image.new('RGB',(7,5),(9,99,199)).save(sys.argv[1], progressive=True)"), "RGB", false},
        {"cmyk.jpg", pil("import sys; Image.new('CMYK',(7,5),(9,99,199,3)).save(sys.argv[1])"), "RGB", false},
        {"plain.gif", pil("import sys; Image.new('RGB',(7,5),(9,99,199)).save(sys.argv[1])"), "RGB", true},
        {"interlaced.gif", im({"-size", "7x5", gradient, "-interlace", "GIF", "{}"}), "RGB", true},
        {"lossy.webp", pil("import sys; Image.new('RGB',(7,5),(9,99,199)).save(sys.argv[1], quality=80)"), "RGB", false},
        {"alpha.webp", pil("import sys; Image.new('RGBA',(7,5),(9,99,199,50)).save(sys.argv[1], lossless=True)"), "RGB", true},
        {"anim.webp", pil("import sys; a=Image.new('RGBA',(7,5),(9,99,199,50)); a.save(sys.argv[1], save_all=True, append_images=[a.copy()], lossless=True)"), "RGB", true},
        {"palette.bmp", im({"-size", "7x5", gradient, "-colors", "16", "-type", "Palette", "BMP3:{}"}), "RGB", false},
        {"rgb.bmp", im({"-size", "7x5", gradient, "-type", "TrueColor", "BMP3:{}"}), "RGB", false},
        // 32 bits without bit fields: the fourth byte is not alpha (Pillow reads it so too).
        {"rgbx.bmp", pil("import sys; Image.new('RGBA',(7,5),(9,99,199,50)).save(sys.argv[1])"), "RGB", false},
        {"rgba.bmp", im({"-size", "7x5", gradient, "-alpha", "on", "-channel", "A", "-evaluate", "set", "50%", "{}"}), "RGB", true},
        {"rle.bmp", im({"-size", "7x5", gradient, "-colors", "16", "-type", "Palette", "-compress", "RLE", "BMP3:{}"}), "RGB", false},
        {"icon.ico", pil("import sys; Image.new('RGBA',(32,32),(9,99,199,50)).save(sys.argv[1], sizes=[(16,16),(32,32)])"), "RGB", true, 32, 32},
        {"icon-bmp.ico", im({"-size", "24x24", gradient, "-compress", "None", "{}"}), "RGB", true, 24, 24},
        {"grey.tif", pil("import sys; Image.new('L',(7,5),77).save(sys.argv[1])"), "Grayscale", false},
        {"bilevel.tiff", pil("import sys; Image.new('1',(7,5),1).save(sys.argv[1], compression='group4')"), "Grayscale", false},
        {"grey-alpha.tif", pil("import sys; Image.new('LA',(7,5),(7,8)).save(sys.argv[1])"), "Grayscale", true},
        {"grey16.tif", pil("import sys; Image.new('I;16',(7,5),40000).save(sys.argv[1])"), "Grayscale 16-bit", false},
        {"rgb.tif", pil("import sys; Image.new('RGB',(7,5),(9,99,199)).save(sys.argv[1], compression='tiff_lzw')"), "RGB", false},
        {"rgba.tif", pil("import sys; Image.new('RGBA',(7,5),(9,99,199,50)).save(sys.argv[1])"), "RGB", true},
        {"palette.tif", pil("import sys; Image.new('RGB',(7,5),(9,99,199)).convert('P').save(sys.argv[1])"), "RGB", false},
        {"cmyk.tif", pil("import sys; Image.new('CMYK',(7,5),(9,99,199,3)).save(sys.argv[1])"), "RGB", false},
        {"jpeg.tif", pil("import sys; Image.new('RGB',(7,5),(9,99,199)).save(sys.argv[1], compression='jpeg')"), "RGB", false},
        {"rgb16.tif", im({"-size", "7x5", gradient, "-depth", "16", "{}"}), "RGB 16-bit", false},
        {"rgba16-planar.tif", im({"-size", "7x5", gradient, "-alpha", "on", "-depth", "16", "-interlace", "Plane", "{}"}), "RGB 16-bit", true},
        {"tiled.tif", im({"-size", "70x50", gradient, "-depth", "8", "-define", "tiff:tile-geometry=16x16", "{}"}), "RGB", false, 70, 50},
        {"float.tif", {std::getenv("TAMRIK_IMAGE_FIXTURE_WRITER"), "{}", "FLOAT-TIFF"}, "RGB 32-bit Float", false, 5, 3},
        {"grey.tga", pil("import sys; Image.new('L',(7,5),77).save(sys.argv[1])"), "Grayscale", false},
        {"grey-alpha.tga", pil("import sys; Image.new('LA',(7,5),(7,8)).save(sys.argv[1])"), "Grayscale", true},
        {"rgb-rle.tga", pil("import sys; Image.new('RGB',(7,5),(9,99,199)).save(sys.argv[1], compression='tga_rle')"), "RGB", false},
        {"rgba.tga", pil("import sys; Image.new('RGBA',(7,5),(9,99,199,50)).save(sys.argv[1])"), "RGB", true},
        {"palette.tga", pil("import sys; Image.new('RGB',(7,5),(9,99,199)).convert('P').save(sys.argv[1])"), "RGB", false},
        {"bitmap.pbm", im({"-size", "7x5", "gradient:", "-monochrome", "{}"}), "Grayscale", false},
        {"text.pgm", im({"-size", "7x5", "gradient:", "-depth", "8", "-compress", "None", "{}"}), "Grayscale", false},
        {"grey16.pgm", im({"-size", "7x5", "gradient:", "-depth", "16", "{}"}), "Grayscale 16-bit", false},
        {"rgb.ppm", im({"-size", "7x5", gradient, "-depth", "8", "{}"}), "RGB", false},
        {"rgb16.pnm", im({"-size", "7x5", gradient, "-depth", "16", "PPM:{}"}), "RGB 16-bit", false},
        {"rgba.pam", im({"-size", "7x5", gradient, "-alpha", "on", "-depth", "8", "{}"}), "RGB", true},
        {"grey-alpha.pam", im({"-size", "7x5", "gradient:", "-alpha", "on", "-colorspace", "Gray", "-depth", "8", "{}"}), "Grayscale", true},
        {"radiance.hdr", im({"-size", "7x5", gradient, "{}"}), "RGB 32-bit Float", false},
        {"big-rle.hdr", im({"-size", "70x50", gradient, "{}"}), "RGB 32-bit Float", false, 70, 50},
    };
    ScratchFolder scratch;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = scratch / c.name;
        // The file name does two jobs: its extension picks the decoder, and it also picks the
        // format the fixture is written in when the command names none, as a prefix such as PNG48:
        // does.
        make_fixture(with_path(c.make, path));
        Reply reply = info(path);
        ASSERT_TRUE(reply.success()) << reply.error();
        EXPECT_EQ(reply.data().at("width"), c.width);
        EXPECT_EQ(reply.data().at("height"), c.height);
        EXPECT_EQ(reply.data().at("color_type"), c.color_type);
        EXPECT_EQ(reply.data().at("has_alpha"), c.alpha);
    }
}

// farbfeld and QOI written byte by byte here (nothing on this machine writes them), OpenEXR by its library
// in the fixture program below.
std::string be32(std::uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

TEST(ImageInfoFixtures, FarbfeldAndQoiFromTheirByteLayouts) {
    ScratchFolder scratch;
    // The header is the magic word, then width 2 and height 1 as big-endian 32-bit numbers. Two
    // pixels of four 16-bit channels make 16 bytes, and that length is passed because the data
    // holds null bytes.
    std::string ff = "farbfeld" + be32(2) + be32(1) + std::string("\x12\x34\x56\x78\x9a\xbc\xde\xf0\x00\x01\x00\x02\x00\x03\x00\x04", 16);
    auto farbfeld = image::decode_file(scratch.write("pixels.ff", ff));
    ASSERT_TRUE(farbfeld) << farbfeld.error().text;
    EXPECT_EQ(farbfeld->type(), image::PixelType::Rgba16);
    // The samples are stored high byte first, so the bytes 12 34 must become 0x1234 on any host. A
    // missing swap on a little-endian machine would give 0x3412.
    EXPECT_EQ(std::vector<std::uint16_t>(farbfeld->u16().begin(), farbfeld->u16().end()),
              (std::vector<std::uint16_t>{0x1234, 0x5678, 0x9abc, 0xdef0, 1, 2, 3, 4}));
    // QOI: two RGB pixels as QOI_OP_RGB chunks, then the end marker.
    std::string qoi = "qoif" + be32(2) + be32(1) + std::string("\x03\x00", 2) + std::string("\xfe\x0a\x14\x1e\xfe\x28\x32\x3c", 8) +
                      std::string("\0\0\0\0\0\0\0\x01", 8);
    // After the size come the channel count 3 and the colour space 0. Each pixel is the tag fe and
    // three bytes, so fe 0a 14 1e is 10, 20, 30. Three channels in the header mean the result is
    // Rgb8 with no alpha, and the upper-case extension must find the decoder as well.
    auto decoded = image::decode_file(scratch.write("pixels.QOI", qoi));
    ASSERT_TRUE(decoded) << decoded.error().text;
    EXPECT_EQ(decoded->type(), image::PixelType::Rgb8);
    EXPECT_EQ(std::vector<std::uint8_t>(decoded->u8().begin(), decoded->u8().end()), (std::vector<std::uint8_t>{10, 20, 30, 40, 50, 60}));
    // Being readable and having a format name are separate: farbfeld decodes and reports its
    // colour type, while the format field says Unknown.
    Reply reply = info(scratch / "pixels.ff");
    ASSERT_TRUE(reply.success()) << reply.error();
    EXPECT_EQ(reply.data().at("color_type"), "RGB 16-bit");
    EXPECT_EQ(reply.data().at("has_alpha"), true);
    EXPECT_EQ(reply.data().at("format"), "Unknown");
}

TEST(ImageInfoFixtures, OpenExrWithAndWithoutAlpha) {
    ScratchFolder scratch;
    for (auto [name, alpha] : {std::pair{"rgb.exr", false}, std::pair{"rgba.exr", true}}) {
        std::string path = scratch / name;
        make_fixture({std::getenv("TAMRIK_IMAGE_FIXTURE_WRITER"), path, alpha ? "RGBA" : "RGB"});
        Reply reply = info(path);
        ASSERT_TRUE(reply.success()) << reply.error();
        EXPECT_EQ(reply.data().at("width"), 5);
        EXPECT_EQ(reply.data().at("height"), 3);
        EXPECT_EQ(reply.data().at("color_type"), "RGB 32-bit Float");
        EXPECT_EQ(reply.data().at("has_alpha"), alpha);
        auto decoded = image::decode_file(path);
        ASSERT_TRUE(decoded);
        // The writer puts x / 4 in red, y / 2 in green, 0.25 in blue and 0.5 in alpha.
        auto f = decoded->f32();
        // Samples are interleaved, so channel c of pixel (x, y) is at (y * 5 + x) * n + c in this
        // image 5 wide. For RGB the first check reads sample 27, red at x = 4, y = 1, where 4 / 4
        // is 1; the second reads sample 31, green at x = 0, y = 2, where 2 / 2 is 1.
        unsigned n = alpha ? 4 : 3;
        EXPECT_FLOAT_EQ(f[(1 * 5 + 4) * n + 0], 1.0f);
        EXPECT_FLOAT_EQ(f[(2 * 5 + 0) * n + 1], 1.0f);
        EXPECT_FLOAT_EQ(f[2], 0.25f);
        if (alpha) {
            EXPECT_FLOAT_EQ(f[3], 0.5f);
        }
    }
}

TEST(ImageInfoNames, FormatComesFromTheExtensionAlone) {
    ScratchFolder scratch;
    make_fixture(with_path(pil("import sys; Image.new('RGB',(3,2)).save(sys.argv[1], format='PNG')"), scratch / "photo.png"));
    make_fixture(with_path(pil("import sys; Image.new('RGB',(3,2)).save(sys.argv[1], format='TIFF')"), scratch / "scan.tiff"));
    // The bytes are kept in memory so that the same image can be written again under other names,
    // which leaves the name as the one thing that varies.
    std::string png = read_bytes(scratch / "photo.png");
    std::string tiff = read_bytes(scratch / "scan.tiff");
    // Case does not matter and only the last extension counts, so x.ico.png is a PNG. The TIFF
    // rows decode, as their width is checked too, but have no format name of their own.
    struct Case {
        std::string name, bytes, format;
    } cases[] = {
        {"photo.PNG", png, "PNG"},   {"a.b.Png", png, "PNG"},   {"x.ico.png", png, "PNG"},
        {"scan.tiff", tiff, "Unknown"}, {"scan.TIF", tiff, "Unknown"},
    };
    for (const auto& c : cases) {
        Reply reply = info(scratch.write(c.name, c.bytes));
        ASSERT_TRUE(reply.success()) << c.name << ": " << reply.error();
        EXPECT_EQ(reply.data().at("format"), c.format) << c.name;
        EXPECT_EQ(reply.data().at("width"), 3) << c.name;
    }
    // Called directly with a path that need not exist, because the name is worked out from the
    // text of the path without opening a file.
    for (auto [ext, name] : std::initializer_list<std::pair<const char*, const char*>>{
             {"jpg", "JPEG"}, {"JPEG", "JPEG"}, {"gif", "GIF"}, {"bmp", "BMP"}, {"ico", "ICO"}, {"webp", "WEBP"}, {"tga", "Unknown"}})
        EXPECT_EQ(image_service::format_name(std::string("dir/pic.") + ext), name) << ext;
}

TEST(ImageInfoFailures, RejectWithPlainTexts) {
    ScratchFolder scratch;
    make_fixture(with_path(pil("import sys; Image.new('RGB',(3,2)).save(sys.argv[1], format='PNG')"), scratch / "real.png"));
    std::string png = read_bytes(scratch / "real.png");
    // One folder has an image extension and the other has none, yet both must be refused as
    // directories. Together with the missing file that has no extension, this fixes the order: the
    // state of the path is reported before any complaint about its extension.
    fs::create_directories(scratch / "folder.png");
    fs::create_directories(scratch / "photos");
    // A name that is just .png has no extension, since a leading dot belongs to the stem, and
    // trailing. has an empty one. PNG bytes named photo.tif go to the TIFF decoder and fail there,
    // so the content is not used to choose a decoder.
    struct Case {
        std::string name;
        std::optional<std::string> bytes;  // none: the path is not written
        std::string rejection;             // the start of the rejection text
    } cases[] = {
        {"missing.png", std::nullopt, "No such file or directory (os error 2)"},
        {"missing", std::nullopt, "No such file or directory (os error 2)"},
        {"noextension", png, "The image format could not be determined"},
        {"trailing.", png, "The image format could not be determined"},
        {".png", png, "The image format could not be determined"},
        {"folder.png", std::nullopt, "Is a directory (os error 21)"},
        {"photos", std::nullopt, "Is a directory (os error 21)"},
        {"photo.tif", png, "Could not decode the TIFF image: "},
        {"photo.avif", png, "The image format AVIF can be written but not read"},
        {"notes.txt", png, "The file extension .txt names no image format that can be read"},
        {"empty.png", "", "Could not decode the PNG image: "},
        {"cut.png", png.substr(0, png.size() - 20), "Could not decode the PNG image: "},
    };
    for (const auto& c : cases) {
        // The test asks whether bytes are present, not whether there are any: empty.png holds an
        // empty string and is written as a file of length zero, while the cases without bytes get
        // just a path.
        std::string path = c.bytes ? scratch.write(c.name, *c.bytes) : scratch / c.name;
        Reply reply = info(path);
        ASSERT_TRUE(reply.rejected) << c.name << ": " << json::write(reply.envelope);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. Some expected texts end in a colon and leave the decoder's own wording open.
        EXPECT_EQ(reply.rejection.rfind(c.rejection, 0), 0u) << c.name << ": " << reply.rejection;
    }
}

TEST(ImageInfoFailures, ArgumentsAreDecodedAsTheRecord) {
    // Three steps of argument decoding, each failing before there is a path to open: no request
    // key at all, a request that is a number where a record is wanted, and a record without its
    // field. The first text is compared whole, the other two by the part that names the record or
    // the field.
    EXPECT_EQ(call_reply("image_info", Json::object()).rejection,
              "invalid args `request` for command `image_info`: command image_info missing required key request");
    std::string wrong = call_reply("image_info", Json{{"request", 5}}).rejection;
    EXPECT_NE(wrong.find("struct ImageInfoRequest"), std::string::npos) << wrong;
    std::string missing = call_reply("image_info", Json{{"request", Json::object()}}).rejection;
    EXPECT_NE(missing.find("missing field `input_path`"), std::string::npos) << missing;
}

TEST(ImageInfoLogs, BeforeTheWorkAndAfterASuccessOnly) {
    ScratchFolder scratch;
    std::string path = scratch / "shot.png";
    make_fixture(with_path(pil("import sys; Image.new('RGB',(3,2)).save(sys.argv[1], format='PNG')"), path));
    // The capture starts after the fixture is made and before the first call, so it holds the
    // lines of both calls below.
    LogCapture capture;
    ASSERT_TRUE(info(path).success());
    EXPECT_FALSE(info(scratch / "nothing.png").success());
    // The success gives two lines and the failure only its opening one, so a failed call adds no
    // line of its own under this logger name. In the last line / binds before +, so the path is
    // joined before it is appended to the text.
    EXPECT_EQ(capture.lines("image_service"),
              (std::vector<LogLine>{{"image_service", spdlog::level::info, "Getting image info: " + path},
                                    {"image_service", spdlog::level::info, "Image info retrieved: 3x2 PNG"},
                                    {"image_service", spdlog::level::info, "Getting image info: " + scratch / "nothing.png"}}));
}

TEST(ImageInfoEnvelope, HoldsTheKeysInOrder) {
    ScratchFolder scratch;
    std::string path = scratch / "shot.gif";
    make_fixture(with_path(pil("import sys; Image.new('RGB',(3,2)).save(sys.argv[1])"), path));
    // Uses the raw call and not the reply helper, because the order of the keys can be seen only
    // in the text of the answer.
    auto result = call_command("image_info", json::write(Json{{"request", {{"input_path", path}}}}));
    std::string text = result.settlement.text;
    auto data_at = text.find("\"data\":{");
    ASSERT_NE(data_at, std::string::npos) << text;
    // Takes the text from the data key up to the error key, so data must come directly before
    // error. If error were missing, the slice would run to the end and fail to match. Doubled
    // braces stand for single ones in the format string, and the file size is the one value filled
    // in.
    EXPECT_EQ(text.substr(data_at, text.find("\"error\"") - data_at),
              fmt::format("\"data\":{{\"width\":3,\"height\":2,\"format\":\"GIF\",\"file_size\":{},\"color_type\":\"RGB\","
                          "\"has_alpha\":true,\"exif\":null}},",
                          fs::file_size(path)));
}

}  // namespace
}  // namespace tamrik
