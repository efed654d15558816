// image_convert: images Debian ships written in every output format and read back by an independent reader
// (Pillow, avifdec, ImageMagick, the reference QOI and OpenEXR libraries); the fixed encoder settings
// checked in the files' structure; the conversions before encoding; the output format names; the failures
// and what they leave behind; two writers of one path.
#include <zlib.h>

#include <ImfRgbaFile.h>

#include <qoi.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "documents/images/decode/image_decode.hpp"
#include "documents/images/encode/image_output_format.hpp"
#include "image_test_support.hpp"
#include "support/file_fixtures.hpp"

namespace tamrik {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// With a null format the key is left out, and the extension of the output path decides. An empty
// string is sent as it is, which matters for the refusals further down.
Reply convert(const std::string& input, const std::string& output, const Json& format = Json()) {
    Json request{{"input_path", input}, {"output_path", output}};
    if (!format.is_null()) request["format"] = format;
    return call_reply("image_convert", Json{{"request", request}});
}

// Pillow's RGBA pixels of one image.
std::string pillow_rgba(const std::string& path, ScratchFolder& scratch, Json* probe = nullptr) {
    // One folder per file name: probing the same name again writes over the earlier pixels, which
    // have been read by then.
    const std::string folder = scratch / ("probe-" + fs::path(path).filename().string());
    fs::create_directories(folder);
    auto probes = pillow_probe({path}, folder);
    EXPECT_FALSE(probes[0].contains("error")) << json::write(probes[0]);
    if (probe) *probe = probes[0];
    return read_bytes(folder + "/0.rgba");
}

// The source images in the layouts the table needs, made by Pillow from the Debian files.
struct Sources {
    ScratchFolder scratch;
    std::string photo, icon, grey, grey_alpha, grey16, few_colours;
    Sources() {
        photo = kPhoto;
        icon = kIcon;
        grey = scratch / "grey.png";
        make_fixture(with_path(pil("import sys; Image.open('" + kPhoto + "').convert('L').save(sys.argv[1])"), grey));
        grey_alpha = scratch / "grey-alpha.png";
        make_fixture(with_path(pil("import sys; Image.open('" + kIcon + "').convert('LA').save(sys.argv[1])"), grey_alpha));
        grey16 = scratch / "grey16.png";
        // Times 257 puts the 8-bit value into both bytes: 255 becomes 65535 and 128 becomes 32896.
        // The values pass through mode I, since L holds 8 bits. The rounding test relies on these
        // multiples.
        make_fixture(with_path(pil("import sys; Image.open('" + kPhoto + "').convert('L').point(lambda v: v * 257, 'I').convert('I;16').save(sys.argv[1])"), grey16));
        few_colours = scratch / "few.png";
        // At most 200 colours fit the 256 entries of a GIF palette, so this source can come
        // through the GIF encoder without loss.
        make_fixture(with_path(pil("import sys; Image.open('" + kSdlSample + "').quantize(200).convert('RGB').save(sys.argv[1])"), few_colours));
    }
};

// Source and output are both turned into RGBA by Pillow and must agree in every sample. The mode
// column guards what RGBA hides, the stored layout: grey stays L in PNG but becomes RGB in WebP,
// and grey with alpha becomes RGBA in BMP and WebP.
TEST(ImageConvertFormats, LosslessOutputsHoldTheSourcePixels) {
    Sources sources;
    ScratchFolder out;
    struct Case {
        std::string source, output, mode;  // Pillow's mode of the written file
    } cases[] = {
        {sources.photo, "photo.png", "RGB"},     {sources.photo, "photo.webp", "RGB"},  {sources.photo, "photo.bmp", "RGB"},
        {sources.photo, "photo.tiff", "RGB"},    {sources.photo, "photo.tga", "RGB"},   {sources.photo, "photo.ppm", "RGB"},
        {sources.photo, "photo.ico", "RGB"},    {sources.icon, "icon.png", "RGBA"},    {sources.icon, "icon.webp", "RGBA"},
        {sources.icon, "icon.bmp", "RGBA"},      {sources.icon, "icon.tif", "RGBA"},    {sources.icon, "icon.tga", "RGBA"},
        {sources.icon, "icon.ico", "RGBA"},      {sources.grey, "grey.png", "L"},       {sources.grey, "grey.pgm", "L"},
        {sources.grey, "grey.bmp", "L"},         {sources.grey, "grey.tga", "L"},       {sources.grey, "grey.tif", "L"},
        {sources.grey, "grey.webp", "RGB"},      {sources.grey_alpha, "la.png", "LA"},  {sources.grey_alpha, "la.tga", "LA"},
        {sources.grey_alpha, "la.tif", "LA"},    {sources.grey_alpha, "la.bmp", "RGBA"}, {sources.grey_alpha, "la.webp", "RGBA"},
        {sources.grey16, "grey16.png", "I"},     {sources.few_colours, "few.gif", "P"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const std::string path = out / c.output;
        Reply reply = convert(c.source, path);
        ASSERT_TRUE(reply.success()) << reply.error();
        EXPECT_EQ(reply.data(), path);
        Json probe;
        std::string written = pillow_rgba(path, out, &probe);
        std::string expected = pillow_rgba(c.source, out);
        EXPECT_EQ(probe.at("mode"), c.mode);
        Difference d = difference(written, expected);
        EXPECT_EQ(d.worst, 0) << "mean " << d.largest_mean();
        EXPECT_FALSE(exists(path + ".part"));
        // Pillow's 8-bit RGBA cannot show a loss of depth, so the file itself is asked. Byte 24
        // follows 8 bytes of signature, 4 of length, 4 of type, and 4 each of width and height.
        if (c.mode == "I") {
            EXPECT_EQ(read_bytes(path)[24], 16);  // the IHDR's bit depth: still 16 bits
        }
    }
}

// Compares means rather than the worst sample, as a lossy encoder may be far off in single pixels.
TEST(ImageConvertFormats, LossyOutputsStayCloseToTheSource) {
    ScratchFolder out;
    struct Case {
        std::string output;
        double mean_bound;  // per channel, in 8-bit steps
        std::string source;
    } cases[] = {{"photo.jpg", 3.0, kPhoto}, {"photo.jpeg", 3.0, kPhoto}, {"photo.avif", 4.0, kPhoto}, {"sample.gif", 6.0, kSdlSample}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const std::string path = out / c.output;
        const std::string expected = pillow_rgba(c.source, out);
        Reply reply = convert(c.source, path);
        ASSERT_TRUE(reply.success()) << reply.error();
        std::string readable = path;
        if (c.output.ends_with(".avif")) {
            // AVIF is written, never read, here: libavif's own decoder reads it back.
            readable = path + ".png";
            // avifdec picks its output format by the extension, hence the added .png.
            ProgramResult decoded = run_program({"/usr/bin/avifdec", path, readable});
            ASSERT_EQ(decoded.status, 0) << decoded.out << decoded.err;
        }
        Json probe;
        Difference d = difference(pillow_rgba(readable, out, &probe), expected);
        EXPECT_LT(d.largest_mean(), c.mean_bound);
        EXPECT_GT(d.largest_mean(), 0.0);  // it really is the lossy encoder
    }
}

// Formats Pillow here cannot read, each read by another independent reader.
TEST(ImageConvertFormats, PamHdrFarbfeldQoiAndOpenExr) {
    ScratchFolder out;
    const std::string expected = pillow_rgba(kIcon, out);
    // The prefix before the colon picks the raw layout: RGBA gives 4 bytes a pixel, RGB 3, without
    // a header.
    auto raw_by_imagemagick = [&](const std::string& path, const std::string& raw_format) {
        const std::string raw = path + ".raw";
        // Read as it is stored: HDR's linear values are not turned into sRGB on the way out.
        make_fixture(im({path, "-set", "colorspace", "sRGB", "-depth", "8", raw_format + ":" + raw}));
        return read_bytes(raw);
    };

    ASSERT_TRUE(convert(kIcon, out / "icon.pam").success());
    // rfind from position 0 can match nowhere but at the start, so this tests a prefix.
    EXPECT_EQ(read_bytes(out / "icon.pam").rfind("P7\n", 0), 0u);
    EXPECT_EQ(difference(raw_by_imagemagick(out / "icon.pam", "RGBA"), expected).worst, 0);

    // farbfeld: the magic, the size and 16-bit big-endian RGBA, each 8-bit sample times 257.
    ASSERT_TRUE(convert(kIcon, out / "icon.ff").success());
    const std::string ff = read_bytes(out / "icon.ff");
    // 16 bytes of header and 8 per pixel: 16 + 65536 * 8 = 524304. Asserted, since the loop below
    // indexes up to the last of them.
    ASSERT_EQ(ff.size(), 16u + 256 * 256 * 8);
    EXPECT_EQ(ff.substr(0, 8), "farbfeld");
    // Width and height, big-endian: 00 00 01 00 is 256. The length is passed because the text
    // holds NUL bytes.
    EXPECT_EQ(ff.substr(8, 8), std::string("\0\0\x01\0\0\0\x01\0", 8));
    // Counted instead of checked one by one, so that a wrong encoding gives one failure and not up
    // to 262144.
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // The high byte comes first: sample 0 is in bytes 16 and 17, and 255 must read as 255 *
        // 257 = 65535. The casts keep bytes above 127 from turning negative.
        const unsigned v = static_cast<std::uint8_t>(ff[16 + 2 * i]) << 8 | static_cast<std::uint8_t>(ff[17 + 2 * i]);
        wrong += v != static_cast<std::uint8_t>(expected[i]) * 257u;
    }
    EXPECT_EQ(wrong, 0u);

    // QOI: the reference decoder.
    ASSERT_TRUE(convert(kIcon, out / "icon.qoi").success());
    const std::string qoi = read_bytes(out / "icon.qoi");
    qoi_desc desc{};
    // The 4 asks the decoder for RGBA whatever the file holds. The buffer comes from malloc and is
    // therefore handed to free.
    std::unique_ptr<void, void (*)(void*)> pixels(qoi_decode(qoi.data(), static_cast<int>(qoi.size()), &desc, 4), std::free);
    ASSERT_TRUE(pixels);
    EXPECT_EQ(desc.width, 256u);
    // desc holds the channel count written in the file, not the one asked for.
    EXPECT_EQ(desc.channels, 4);
    EXPECT_EQ(std::string(static_cast<const char*>(pixels.get()), expected.size()), expected);

    // OpenEXR: the library's own RGBA reader; 8-bit samples become v / 255 (within half precision).
    ASSERT_TRUE(convert(kIcon, out / "icon.exr").success());
    Imf::RgbaInputFile exr((out / "icon.exr").c_str());
    // The window's ends are inclusive, hence the + 1.
    const Imath::Box2i window = exr.dataWindow();
    ASSERT_EQ(window.max.x - window.min.x + 1, 256);
    std::vector<Imf::Rgba> rgba(256 * 256);
    // One step per pixel and 256 per row. The pointer stands for pixel (0, 0), so the buffer fits
    // a data window that starts there.
    exr.setFrameBuffer(rgba.data(), 1, 256);
    exr.readPixels(window.min.y, window.max.y);
    double worst = 0;
    for (std::size_t i = 0; i < rgba.size(); ++i)
        for (int c = 0; c < 4; ++c) {
            const float v = c == 0 ? rgba[i].r : c == 1 ? rgba[i].g : c == 2 ? rgba[i].b : rgba[i].a;
            // Brought back to 8-bit steps. Below 1.0 a half is off by at most 1/4096, which is
            // about 0.06 of a step, well under the bound of 0.3.
            worst = std::max(worst, std::abs(v * 255.0 - static_cast<std::uint8_t>(expected[i * 4 + c])));
        }
    EXPECT_LT(worst, 0.3);

    // Radiance HDR from a float image: ImageMagick reads it back (RGBE keeps about 1% precision).
    const std::string exr_rgb = out / "float.exr";
    // The environment variable has to name the fixture writer, which takes the path and the
    // channel layout.
    make_fixture({std::getenv("TAMRIK_IMAGE_FIXTURE_WRITER"), exr_rgb, "RGB"});
    ASSERT_TRUE(convert(exr_rgb, out / "float.hdr").success());
    EXPECT_EQ(read_bytes(out / "float.hdr").rfind("#?RADIANCE\n", 0), 0u);
    const std::string hdr = raw_by_imagemagick(out / "float.hdr", "RGB");
    ASSERT_EQ(hdr.size(), 5u * 3 * 3);
    for (unsigned y = 0; y < 3; ++y)
        for (unsigned x = 0; x < 5; ++x) {
            // The fixture holds red x / 4, green y / 2, blue 0.25.
            const double want[3] = {x / 4.0, y / 2.0, 0.25};
            // No value goes above 1.0, which 8 bits could not hold: x = 4 gives 255 and x = 1
            // gives 63.75, matched within 2 steps.
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(static_cast<std::uint8_t>(hdr[(y * 5 + x) * 3 + c]), want[c] * 255, 2.0) << x << "," << y << "," << c;
        }
}

TEST(ImageConvertFormats, SixteenBitAndFloatTiffKeepTheirSamples) {
    ScratchFolder out;
    struct Case {
        std::string make_name;
        // {} in a command stands for the output path, which with_path fills in.
        std::vector<std::string> make;
        // The 16-bit text ends in a space: the format field after it is empty for integer samples.
        std::string identified;  // ImageMagick's depth, channels and sample format
    } cases[] = {
        {"rgb16.png", im({"-size", "64x32", "gradient:red-blue", "-depth", "16", "PNG48:{}"}), "16 srgb "},
        {"float.exr", {std::getenv("TAMRIK_IMAGE_FIXTURE_WRITER"), "{}", "RGBA"}, "32 srgba floating-point"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.make_name);
        const std::string source = out / c.make_name;
        make_fixture(with_path(c.make, source));
        const std::string path = out / (c.make_name + ".tiff");
        ASSERT_TRUE(convert(source, path).success());
        ProgramResult identified = run_program({"/usr/bin/identify", "-format", "%z %[channels] %[quantum:format]", path});
        ASSERT_EQ(identified.status, 0) << identified.err;
        EXPECT_EQ(identified.out, c.identified);
        // Read back through the shell's decoder, the samples are the source's.
        auto before = image::decode_file(source);
        auto after = image::decode_file(path);
        ASSERT_TRUE(before && after);
        // Comparing the types catches a change of depth or channels that the 8-bit samples on the
        // next line would hide.
        EXPECT_EQ(after->type(), before->type());
        EXPECT_EQ(to_rgba8(*after), to_rgba8(*before));
    }
}

// ---- The fixed settings, seen in the files' structure ----

// The JPEG file's marker segments: marker byte and payload, up to the first scan.
std::vector<std::pair<std::uint8_t, std::string>> jpeg_segments(const std::string& jpeg) {
    std::vector<std::pair<std::uint8_t, std::string>> segments;
    // Skips the two bytes FF D8 that open the file and carry no length.
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && static_cast<std::uint8_t>(jpeg[at]) == 0xFF) {
        const std::uint8_t marker = static_cast<std::uint8_t>(jpeg[at + 1]);
        // Big-endian, and it counts its own two bytes. A segment with one 8-bit quantization table
        // gives 67: 65 bytes of payload, and the next marker 69 bytes after this one.
        const std::size_t length = static_cast<std::uint8_t>(jpeg[at + 2]) << 8 | static_cast<std::uint8_t>(jpeg[at + 3]);
        segments.emplace_back(marker, jpeg.substr(at + 4, length - 2));
        // Entropy-coded data without a length follows the scan header, so stepping by lengths ends
        // here.
        if (marker == 0xDA) break;
        at += 2 + length;
    }
    return segments;
}

// The settings are read by two routes: Pillow reports the quantization tables, the sampling and
// the progressive mode, and the raw segments show the frame type and the Huffman tables.
TEST(ImageConvertSettings, JpegIsBaselineQuality75WithStandardTablesAndNoSubsampling) {
    ScratchFolder out;
    ASSERT_TRUE(convert(kPhoto, out / "photo.jpg").success());
    // The tables of the JPEG standard (Annex K), in natural order, each entry q becoming (q * 50 + 50) / 100.
    const int luminance[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,  14, 13, 16, 24, 40, 57,
                               69, 56, 14, 17, 22,  29,  51,  87,  80, 62, 18, 22, 37, 56,  68,  109, 103, 77, 24, 35, 55, 64,
                               81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    const int chrominance[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
                                 99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
    Json expected_tables = Json::array();
    for (const int* table : {luminance, chrominance}) {
        Json scaled = Json::array();
        // Quality 75 halves the standard entries: 16 gives 850 / 100 = 8, 11 gives 600 / 100 = 6
        // and 99 gives 5000 / 100 = 50.
        for (int i = 0; i < 64; ++i) scaled.push_back((table[i] * 50 + 50) / 100);
        expected_tables.push_back(scaled);
    }
    ProgramResult probe = run_program({"/usr/bin/python3", "-c",
                                       "import sys, json\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                                       "print(json.dumps({'tables': [im.quantization[k] for k in sorted(im.quantization)],"
                                       " 'layer': im.layer, 'progressive': 'progressive' in im.info or 'progression' in im.info}))",
                                       out / "photo.jpg"});
    ASSERT_EQ(probe.status, 0) << probe.err;
    Json seen = parse(probe.out);
    EXPECT_EQ(seen.at("tables"), expected_tables);
    // Y, Cb and Cr each sampled 1 by 1; Cb and Cr share table 1.
    EXPECT_EQ(seen.at("layer"), parse("[[1,1,1,0],[2,1,1,1],[3,1,1,1]]"));
    EXPECT_EQ(seen.at("progressive"), false);

    // Baseline (SOF0) and the standard Huffman tables: the DC luminance table's code counts of Annex K.
    const auto segments = jpeg_segments(read_bytes(out / "photo.jpg"));
    // C0 starts a baseline frame and C2 a progressive one.
    EXPECT_TRUE(std::any_of(segments.begin(), segments.end(), [](const auto& s) { return s.first == 0xC0; }));
    EXPECT_FALSE(std::any_of(segments.begin(), segments.end(), [](const auto& s) { return s.first == 0xC2; }));
    // How many codes there are of 1 to 16 bits: none of 1, one of 2, five of 3, one each of 4 to
    // 9, 12 in total. The length is passed because of the NUL bytes.
    const std::string dc_luminance_counts("\0\x01\x05\x01\x01\x01\x01\x01\x01\0\0\0\0\0\0\0", 16);
    bool found = false;
    for (const auto& [marker, payload] : segments)
        if (marker == 0xC4)
            for (std::size_t at = 0; at + 17 <= payload.size();) {
                // One segment may hold several tables, each an id byte, 16 counts and the symbols.
                // The counts add up to the number of symbols, so the table above takes 17 + 12 =
                // 29 bytes.
                std::size_t symbols = 0;
                for (int i = 1; i <= 16; ++i) symbols += static_cast<std::uint8_t>(payload[at + i]);
                // Id 0x00 is DC table 0, here luminance. A later table with this id would replace
                // the result of an earlier one.
                if (payload[at] == 0x00) found = payload.substr(at + 1, 16) == dc_luminance_counts;
                at += 17 + symbols;
            }
    EXPECT_TRUE(found);
}

// The chunk types of a PNG file in order, and its image data inflated.
std::pair<std::vector<std::string>, std::string> png_chunks(const std::string& png) {
    std::vector<std::string> types;
    // The IDAT payloads as stored, still compressed: one zlib stream may be cut over several
    // chunks, so they are joined first and inflated by the caller.
    std::string idat;
    // Starts after the 8-byte signature. 12 bytes are a chunk without data: length, type and
    // checksum of 4 each.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::size_t length = static_cast<std::uint8_t>(png[at]) << 24 | static_cast<std::uint8_t>(png[at + 1]) << 16 |
                                   static_cast<std::uint8_t>(png[at + 2]) << 8 | static_cast<std::uint8_t>(png[at + 3]);
        types.push_back(png.substr(at + 4, 4));
        if (types.back() == "IDAT") idat += png.substr(at + 8, length);
        at += 12 + length;
    }
    return {types, idat};
}

TEST(ImageConvertSettings, PngIsFastAdaptivelyFilteredAndCarriesNoExtraChunks) {
    ScratchFolder out;
    ASSERT_TRUE(convert(kPhoto, out / "photo.png").success());
    auto [types, idat] = png_chunks(read_bytes(out / "photo.png"));
    // Removes neighbouring repeats, so a run of IDAT counts once while the order and any stray
    // chunk still show.
    types.erase(std::unique(types.begin(), types.end()), types.end());
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    // The zlib header's level field: 0 is the fastest compression.
    ASSERT_GE(idat.size(), 2u);
    // The top two bits of the second byte: 0x01 gives 0, while 0x9C, usual for the default level,
    // would give 2.
    EXPECT_EQ(static_cast<std::uint8_t>(idat[1]) >> 6, 0);
    // Adaptive filtering: the rows do not all use one filter.
    std::string raw(256 * (1 + 256 * 3), '\0');
    // Room on the way in, bytes written on the way out. Each of the 256 rows is a filter byte and
    // 768 samples, 196864 bytes together.
    uLongf size = raw.size();
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(raw.data()), &size, reinterpret_cast<const Bytef*>(idat.data()), idat.size()), Z_OK);
    ASSERT_EQ(size, raw.size());
    std::set<int> filters;
    // The filter byte opens each row, 769 bytes after the one before.
    for (std::size_t row = 0; row < 256; ++row) filters.insert(raw[row * (1 + 256 * 3)]);
    EXPECT_GE(filters.size(), 2u);
}

// The icon has an alpha channel, so the GIF must name a transparent colour. A repeat count would
// sit in an extension called NETSCAPE2.0; its name is searched for in the bytes as well, apart
// from what Pillow says.
TEST(ImageConvertSettings, GifIsOneFrameWithoutRepeatCount) {
    ScratchFolder out;
    ASSERT_TRUE(convert(kIcon, out / "icon.gif").success());
    ProgramResult probe = run_program({"/usr/bin/python3", "-c",
                                       "import sys, json\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                                       "print(json.dumps({'frames': im.n_frames, 'loop': 'loop' in im.info,"
                                       " 'transparency': im.info.get('transparency') is not None}))",
                                       out / "icon.gif"});
    ASSERT_EQ(probe.status, 0) << probe.err;
    EXPECT_EQ(parse(probe.out), parse(R"({"frames":1,"loop":false,"transparency":true})"));
    EXPECT_EQ(read_bytes(out / "icon.gif").find("NETSCAPE2.0"), std::string::npos);
}

TEST(ImageConvertSettings, IcoHoldsOnePngWithinOneTo256) {
    ScratchFolder out;
    const std::string big = out / "big.png";
    // Both sides are too large here, and the width is the one reported; the next image is over by
    // one in height alone.
    make_fixture(with_path(pil("import sys; Image.new('RGBA',(300,300),(1,2,3,4)).save(sys.argv[1])"), big));
    const std::string tall = out / "tall.png";
    make_fixture(with_path(pil("import sys; Image.new('RGB',(256,257),(1,2,3)).save(sys.argv[1])"), tall));
    EXPECT_EQ(convert(big, out / "big.ico").rejection, "the image width must be `1..=256`, instead width 300 was provided");
    EXPECT_EQ(convert(tall, out / "tall.ico").rejection, "the image height must be `1..=256`, instead height 257 was provided");
    EXPECT_FALSE(exists(out / "big.ico") || exists(out / "big.ico.part") || exists(out / "tall.ico"));

    ASSERT_TRUE(convert(kIcon, out / "icon.ico").success());
    const std::string ico = read_bytes(out / "icon.ico");
    // 6 bytes of header and 16 of the one entry come before the PNG, whose signature takes 8.
    // Asserted, as the lines below index this far.
    ASSERT_GT(ico.size(), 22u + 8);
    // Directory: reserved 0, type 1 (icon), one entry: 256 stored as 0, no palette, 1 plane, 32 bits,
    // the PNG's length and its offset 22.
    EXPECT_EQ(ico.substr(0, 6), std::string("\0\0\x01\0\x01\0", 6));
    EXPECT_EQ(ico.substr(6, 8), std::string("\0\0\0\0\x01\0\x20\0", 8));
    // Little-endian. The last byte is widened before its shift, which could overflow a signed int.
    const std::uint32_t length = static_cast<std::uint8_t>(ico[14]) | static_cast<std::uint8_t>(ico[15]) << 8 |
                                 static_cast<std::uint8_t>(ico[16]) << 16 | static_cast<std::uint32_t>(static_cast<std::uint8_t>(ico[17])) << 24;
    // The one image reaches to the end of the file, so nothing follows it.
    EXPECT_EQ(length, ico.size() - 22);
    EXPECT_EQ(ico.substr(18, 4), std::string("\x16\0\0\0", 4));
    EXPECT_EQ(ico.substr(22, 8), "\x89PNG\r\n\x1a\n");
}

// ---- Conversions before encoding ----

TEST(ImageConvertPixelTypes, EachFormatTakesOrConvertsOrRefuses) {
    Sources sources;
    ScratchFolder out;
    const std::string exr = out / "float.exr";
    make_fixture({std::getenv("TAMRIK_IMAGE_FIXTURE_WRITER"), exr, "RGBA"});
    // Radiance HDR carries no alpha, so together with the EXR both float types, with and without
    // alpha, are covered.
    const std::string hdr = out / "float.hdr";
    make_fixture(im({"-size", "7x5", "gradient:red-blue", hdr}));
    // A row fills in either mode or rejection. The same source can go both ways: 16-bit grey is
    // reduced to 8 bits for JPEG, WebP, BMP and TGA, but GIF and HDR refuse it; floats convert for
    // JPEG and WebP, but not for GIF, PNG and ICO.
    struct Case {
        std::string source, output;
        std::string mode;       // Pillow's mode of the result, when it succeeds
        std::string rejection;  // otherwise
    } cases[] = {
        {sources.icon, "rgba.jpg", "RGB", ""},              // alpha dropped
        {sources.grey, "grey.jpg", "L", ""},                // one component
        {sources.grey_alpha, "la.jpg", "L", ""},
        {sources.grey16, "grey16.jpg", "L", ""},
        {sources.grey16, "grey16.webp", "RGB", ""},         // to 8 bits
        {sources.grey16, "grey16.bmp", "L", ""},
        {sources.grey16, "grey16.tga", "L", ""},
        {exr, "float.jpg", "RGB", ""},
        {hdr, "float-hdr.jpg", "RGB", ""},
        {exr, "float.webp", "RGBA", ""},
        {sources.grey, "grey.gif", "", "The GIF encoder does not accept Grayscale images"},
        {sources.grey16, "grey16.gif", "", "The GIF encoder does not accept Grayscale 16-bit images"},
        {exr, "float.gif", "", "The GIF encoder does not accept RGB 32-bit Float with alpha images"},
        {exr, "float.png", "", "The PNG encoder does not accept RGB 32-bit Float with alpha images"},
        {hdr, "float.png", "", "The PNG encoder does not accept RGB 32-bit Float images"},
        {exr, "float.ico", "", "The ICO encoder does not accept RGB 32-bit Float with alpha images"},
        {sources.grey16, "grey16.hdr", "", "The Radiance HDR encoder does not accept Grayscale 16-bit images"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const std::string path = out / c.output;
        Reply reply = convert(c.source, path);
        if (!c.rejection.empty()) {
            EXPECT_EQ(reply.rejection, c.rejection);
            EXPECT_FALSE(exists(path) || exists(path + ".part"));
            continue;
        }
        ASSERT_TRUE(reply.success()) << reply.error();
        auto probe = pillow_probe({path});
        EXPECT_EQ(probe[0].at("mode"), c.mode) << json::write(probe[0]);
    }
}

TEST(ImageConvertPixelTypes, SixteenBitsBecomeEightByRounding) {
    // 16-bit grey with every value a multiple of 257 comes out exactly as its 8-bit value.
    Sources sources;
    // grey and grey16 come from the same L conversion of the photo, so 128 * 257 = 32896 has to
    // come back as 128, with no sample a step off.
    ScratchFolder out;
    ASSERT_TRUE(convert(sources.grey16, out / "g.webp").success());
    EXPECT_EQ(difference(pillow_rgba(out / "g.webp", out), pillow_rgba(sources.grey, out)).worst, 0);
}

// ---- Names, failures and the file left behind ----

TEST(OutputImageFormat, NamesTheFormatByNameOrExtension) {
    using image::OutputFormat;
    // The rules in the rows: a given format wins over the path, case does not count, and of the
    // path the last extension of the last component decides, as dir.png/a.b.gif shows. The netpbm
    // extensions share one format.
    struct Case {
        std::string path;
        std::optional<std::string> format;
        OutputFormat expected;
    } cases[] = {
        {"a.png", std::nullopt, OutputFormat::Png},        {"a.JPG", std::nullopt, OutputFormat::Jpeg},
        {"a.jpeg", std::nullopt, OutputFormat::Jpeg},      {"a.gif", std::nullopt, OutputFormat::Gif},
        {"a.WebP", std::nullopt, OutputFormat::Webp},      {"a.bmp", std::nullopt, OutputFormat::Bmp},
        {"a.tif", std::nullopt, OutputFormat::Tiff},       {"a.tiff", std::nullopt, OutputFormat::Tiff},
        {"a.ico", std::nullopt, OutputFormat::Ico},        {"a.avif", std::nullopt, OutputFormat::Avif},
        {"a.pbm", std::nullopt, OutputFormat::Pnm},        {"a.pam", std::nullopt, OutputFormat::Pnm},
        {"a.ppm", std::nullopt, OutputFormat::Pnm},        {"a.pgm", std::nullopt, OutputFormat::Pnm},
        {"a.pnm", std::nullopt, OutputFormat::Pnm},        {"a.tga", std::nullopt, OutputFormat::Tga},
        {"a.hdr", std::nullopt, OutputFormat::Hdr},        {"a.exr", std::nullopt, OutputFormat::Exr},
        {"a.ff", std::nullopt, OutputFormat::Farbfeld},    {"a.QOI", std::nullopt, OutputFormat::Qoi},
        {"dir.png/a.b.gif", std::nullopt, OutputFormat::Gif},
        {"photo.webp", "JPG", OutputFormat::Jpeg},         {"photo.webp", "jPeG", OutputFormat::Jpeg},
        {"no-extension", "png", OutputFormat::Png},        {"a.png", "tif", OutputFormat::Tiff},
    };
    for (const auto& c : cases) {
        auto format = image::output_image_format(c.path, c.format);
        ASSERT_TRUE(format) << c.path << ": " << format.error().text;
        EXPECT_EQ(*format, c.expected) << c.path << " " << c.format.value_or("-");
    }
}

TEST(OutputImageFormat, RefusesOtherNamesWithTheAdvertisedList) {
    // Names the advertised formats, fewer than are accepted: tga and qoi pass in the test above.
    const std::string list = ": use png, jpg, webp, gif, bmp, tiff, ico or avif";
    // An empty format is not an absent one and does not fall back to the extension. Names are not
    // trimmed, .png is a hidden file's name without an extension, and messages keep the spelling
    // they were given.
    struct Case {
        std::string path;
        std::optional<std::string> format;
        std::string text;
    } cases[] = {
        {"a.png", "", "Unsupported format ''" + list},
        {"a.png", " png", "Unsupported format ' png'" + list},
        {"a.png", "DDS", "Unsupported format 'DDS'" + list},
        {"a.png", "pcx", "Unsupported format 'pcx'" + list},
        {"out.jpe", std::nullopt, "Unsupported image extension in output_path 'out.jpe'" + list},
        {"dir/.png", std::nullopt, "Unsupported image extension in output_path 'dir/.png'" + list},
        {"photo", std::nullopt, "Unsupported image extension in output_path 'photo'" + list},
        {"photo.", std::nullopt, "Unsupported image extension in output_path 'photo.'" + list},
        {"a.png.part", std::nullopt, "Unsupported image extension in output_path 'a.png.part'" + list},
    };
    for (const auto& c : cases) {
        auto format = image::output_image_format(c.path, c.format);
        ASSERT_FALSE(format) << c.path;
        EXPECT_EQ(format.error().text, c.text);
    }
}

TEST(ImageConvertFailures, RejectWithPlainTextsAndLeaveNothingBehind) {
    ScratchFolder scratch;
    const std::string png = scratch / "in.png";
    make_fixture(with_path(pil("import sys; Image.new('RGB',(3,2)).save(sys.argv[1])"), png));
    const std::string avif = scratch / "in.avif";
    // Made by the converter itself, so the input is a real AVIF and the refusal below is about
    // reading the format at all.
    ASSERT_TRUE(convert(png, avif).success());
    fs::create_directories(scratch / "locked");
    struct Case {
        std::string name, input, output;
        Json format;
        std::string rejection;  // the start of the text
    } cases[] = {
        {"bad format before the input is read", scratch / "missing.png", scratch / "o.png", "", "Unsupported format ''"},
        {"bad extension", png, scratch / "out.jpe", Json(), "Unsupported image extension in output_path '" + scratch / "out.jpe" + "'"},
        {"missing input", scratch / "missing.png", scratch / "o.png", Json(), "No such file or directory (os error 2)"},
        {"avif is not read", avif, scratch / "o.png", Json(), "The image format AVIF can be written but not read"},
        {"missing folder", png, scratch / "no/such/o.png", Json(), "No such file or directory (os error 2)"},
        {"folder as target", png, scratch / "locked", "png", "Is a directory (os error 21)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reply reply = convert(c.input, c.output, c.format);
        ASSERT_TRUE(reply.rejected) << reply.error();
        // Compared as a prefix: the first two rows leave out the list of formats that follows.
        EXPECT_EQ(reply.rejection.rfind(c.rejection, 0), 0u) << reply.rejection;
        EXPECT_FALSE(exists(c.output + ".part"));
    }
    EXPECT_TRUE(fs::is_directory(scratch / "locked"));
}

TEST(ImageConvertFailures, ArgumentsAreDecodedAsTheRecord) {
    // Called without the convert helper, which always sends both paths as text. The checks look
    // for the telling part of the message.
    EXPECT_NE(call_reply("image_convert", Json{{"request", {{"input_path", "a.png"}}}}).rejection.find("missing field `output_path`"),
              std::string::npos);
    EXPECT_NE(call_reply("image_convert", Json{{"request", 3}}).rejection.find("struct ConvertRequest"), std::string::npos);
    EXPECT_NE(call_reply("image_convert", Json{{"request", {{"input_path", "a"}, {"output_path", "b.png"}, {"format", 3}}}})
                  .rejection.find("invalid type"),
              std::string::npos);
}

TEST(ImageConvertFiles, TheFormatNameWinsOverTheExtension) {
    ScratchFolder scratch;
    ASSERT_TRUE(convert(kSdlSample, scratch / "photo.webp").success());
    const std::string webp = read_bytes(scratch / "photo.webp");
    EXPECT_EQ(webp.substr(0, 4), "RIFF");
    EXPECT_EQ(webp.substr(8, 8), "WEBPVP8L");  // lossless
    Reply reply = convert(kSdlSample, scratch / "photo.webp", "JPG");
    ASSERT_TRUE(reply.success()) << reply.error();
    EXPECT_EQ(reply.data(), scratch / "photo.webp");
    EXPECT_EQ(read_bytes(scratch / "photo.webp").substr(0, 3), "\xFF\xD8\xFF");
    ASSERT_TRUE(convert(kSdlSample, scratch / "x.png", "pgm").success());
    // P6 is binary colour PPM; a grey PGM would be P5, so the picture and not the name sets the
    // variant.
    EXPECT_EQ(read_bytes(scratch / "x.png").substr(0, 2), "P6");  // the PNM encoder, whatever name chose it
}

TEST(ImageConvertFiles, ReplacesATargetOnlyWithAWholeFile) {
    ScratchFolder scratch;
    // Onto its own path: the source is read whole before the new file replaces it.
    const std::string self = scratch / "self.png";
    // Works on a copy, as the conversion writes over its own input.
    make_fixture(with_path(pil("import sys; Image.open('" + kIcon + "').save(sys.argv[1])"), self));
    const std::string before = pillow_rgba(self, scratch);
    ASSERT_TRUE(convert(self, self).success());
    // Pixels are compared and not bytes, since encoding again may give another file for the same
    // picture.
    EXPECT_EQ(pillow_rgba(self, scratch), before);

    // A refused encoding leaves the existing target as it was.
    const std::string target = scratch / "old.gif";
    write_bytes(target, "old content");
    const std::string grey = scratch / "grey.png";
    make_fixture(with_path(pil("import sys; Image.new('L',(4,4),9).save(sys.argv[1])"), grey));
    // Grey is refused by the GIF encoder itself, so the failure comes late, after the input has
    // been read.
    EXPECT_TRUE(convert(grey, target).rejected);
    EXPECT_EQ(read_bytes(target), "old content");
    EXPECT_FALSE(exists(target + ".part"));
}

TEST(ImageConvertFiles, TwoWritersOfOnePathTakeTurns) {
    // Two calls write different content to one path at once, again and again: each must succeed and the
    // file must always be one of the two whole outputs, never a mix.
    ScratchFolder scratch;
    // .img names no format, so the format argument decides; both threads need the same path.
    const std::string target = scratch / "shared.img";
    // Reference outputs, each written without a rival. Comparing bytes relies on the encoder
    // giving the same file for the same input and settings.
    ASSERT_TRUE(convert(kPhoto, scratch / "alone.bmp").success());
    ASSERT_TRUE(convert(kPhoto, scratch / "alone.tga").success());
    const std::string bmp = read_bytes(scratch / "alone.bmp"), tga = read_bytes(scratch / "alone.tga");
    for (int round = 0; round < 8; ++round) {
        // Each thread fills its own reply, and both are read after the joins.
        Reply first, second;
        std::thread a([&] { first = convert(kPhoto, target, "bmp"); });
        std::thread b([&] { second = convert(kPhoto, target, "tga"); });
        a.join();
        b.join();
        EXPECT_TRUE(first.success()) << first.error();
        EXPECT_TRUE(second.success()) << second.error();
        const std::string written = read_bytes(target);
        EXPECT_TRUE(written == bmp || written == tga) << "round " << round << ": " << written.size() << " bytes";
        EXPECT_FALSE(exists(target + ".part"));
    }
}

}  // namespace
}  // namespace tamrik
