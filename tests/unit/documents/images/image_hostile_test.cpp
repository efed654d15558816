// Hostile images: headers claiming huge sizes, truncated and damaged files of every readable format. Each
// case runs in a forked child under an address-space limit and a time limit; it must end with a clear
// text (or an image), never a crash, a hang or an allocation past the decoding budget.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include <gtest/gtest.h>
#include <zlib.h>

#include "documents/images/decode/image_decode.hpp"
#include "documents/images/encode/image_encode.hpp"
#include "documents/images/image_exif.hpp"
#include "documents/images/pixels/image_resample.hpp"
#include "image_test_support.hpp"

namespace tamrik {
namespace {

using namespace testing;

std::string be32(std::uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
std::string le32(std::uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
std::string le16(std::uint16_t v) { return {char(v), char(v >> 8)}; }
std::string be16(std::uint16_t v) { return {char(v >> 8), char(v)}; }

std::string png_chunk(const std::string& type, const std::string& data) {
    std::string body = type + data;
    auto crc = ::crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    return be32(std::uint32_t(data.size())) + body + be32(static_cast<std::uint32_t>(crc));
}
std::string huge_png(std::uint32_t w, std::uint32_t h) {
    return "\x89PNG\r\n\x1a\n" + png_chunk("IHDR", be32(w) + be32(h) + std::string("\x08\x06\x00\x00\x00", 5)) +
           png_chunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) + png_chunk("IEND", "");
}

// Virtual memory in use now, from /proc/self/statm (pages).
std::uint64_t address_space_in_use() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

struct Outcome {
    bool exited = false;  // ended normally (not by a signal or the time limit)
    bool decoded = false;
    std::string text;
};

// Runs `work` (an empty text for success, else the failure's) in a child limited to the budget plus room
// for the libraries.
Outcome run_in_child(const std::function<std::string()>& work) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = address_space_in_use() + image::kDecodeLimitBytes + (256u << 20);
        ::setrlimit(RLIMIT_AS, &limit);
        ::alarm(30);
        // An exception ends the child here, as one unhandled ends the shell: the child never runs on
        // through the rest of the tests.
        std::string failure;
        try {
            failure = work();
        } catch (...) {
            ::_exit(1);
        }
        std::string text = failure.empty() ? "1" : "0" + failure;
        (void)!::write(fds[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    Outcome outcome;
    outcome.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0 && !text.empty();
    outcome.decoded = !text.empty() && text[0] == '1';
    outcome.text = text.empty() ? "" : text.substr(1);
    return outcome;
}

// Decodes (and reads the EXIF of) the file in a child.
Outcome decode_in_child(const std::string& path) {
    return run_in_child([&] {
        auto decoded = image::decode_file(path);
        (void)image::read_exif_file(path);
        return decoded ? std::string() : decoded.error().text;
    });
}

// Decodes the file and encodes it in `format`, the bytes going nowhere, in a child.
Outcome encode_in_child(const std::string& path, image::OutputFormat format) {
    struct Discard final : image::ByteSink {
        Status write(std::string_view) override { return std::nullopt; }
    };
    return run_in_child([&] {
        auto decoded = image::decode_file(path);
        if (!decoded) return decoded.error().text;
        Discard sink;
        auto failed = image::encode_image(*decoded, format, sink);
        return failed ? failed->text : std::string();
    });
}

TEST(HostileImages, HugeClaimsAreRefusedBeforeAllocating) {
    const std::string too_large = "The image is too large";
    std::string tiff_huge = std::string("II*\0", 4) + le32(8) + le16(4) + le16(256) + le16(4) + le32(1) + le32(100000) + le16(257) +
                            le16(4) + le32(1) + le32(100000) + le16(258) + le16(3) + le32(1) + le32(8) + le16(273) + le16(4) +
                            le32(1) + le32(200) + le32(0) + std::string(200, '\0');
    // WebP lossless: the 14-bit width and height minus one after the signature byte 0x2f.
    std::uint32_t vp8l_bits = (16383u) | (16383u << 14) | (1u << 28);
    std::string vp8l = "\x2f" + le32(vp8l_bits) + std::string(16, '\0');
    std::string webp = "RIFF" + le32(std::uint32_t(4 + 8 + vp8l.size())) + "WEBP" + "VP8L" + le32(std::uint32_t(vp8l.size())) + vp8l;
    std::string ico_png = huge_png(100000, 100000);
    // A real JPEG whose frame header is made to claim 65000 x 65000.
    ScratchFolder scratch;
    make_fixture({"/usr/bin/python3", "-c", "from PIL import Image; import sys; Image.new('RGB',(8,8)).save(sys.argv[1])", scratch / "small.jpg"});
    std::string huge_jpeg = read_bytes(scratch / "small.jpg");
    std::size_t sof = huge_jpeg.find("\xff\xc0");
    ASSERT_NE(sof, std::string::npos);
    huge_jpeg.replace(sof + 5, 4, be16(65000) + be16(65000));
    std::string ico = le16(0) + le16(1) + le16(1) + std::string("\0\0\0\0", 4) + le16(1) + le16(32) + le32(std::uint32_t(ico_png.size())) +
                      le32(22) + ico_png;
    struct Case {
        std::string name, bytes;
    } cases[] = {
        {"huge.png", huge_png(100000, 100000)},
        {"huge.jpg", huge_jpeg},
        {"huge.gif", "GIF89a" + le16(65535) + le16(65535) + std::string("\x00\x00\x00", 3) + "," + le16(0) + le16(0) + le16(65535) +
                         le16(65535) + std::string("\x00\x08\x00;", 4)},
        {"huge.webp", webp},
        {"huge.bmp", "BM" + le32(0) + le32(0) + le32(54) + le32(40) + le32(100000) + le32(100000) + le16(1) + le16(24) + le32(0) +
                         std::string(20, '\0')},
        {"huge.ico", ico},
        {"huge.tif", tiff_huge},
        {"huge.tga", std::string("\0\0\x02", 3) + std::string(9, '\0') + le16(65535) + le16(65535) + std::string("\x20\x08", 2)},
        {"huge.ppm", "P6\n100000 100000\n255\n"},
        {"huge.pam", "P7\nWIDTH 100000\nHEIGHT 100000\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n"},
        {"huge.hdr", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 100000 +X 100000\n"},
        {"huge.ff", "farbfeld" + be32(100000) + be32(100000)},
        {"huge.qoi", "qoif" + be32(100000) + be32(100000) + std::string("\x04\x00", 2) + std::string(8, '\0')},
    };
    for (const auto& c : cases) {
        Outcome outcome = decode_in_child(scratch.write(c.name, c.bytes));
        ASSERT_TRUE(outcome.exited) << c.name;
        EXPECT_FALSE(outcome.decoded) << c.name;
        EXPECT_NE(outcome.text.find(too_large), std::string::npos) << c.name << ": " << outcome.text;
    }
}

// A TIFF directory of one 16 x 16 image whose tiles are `tile` x `tile` pixels of `spp` 8-bit samples, with
// 64 bytes of data.
std::string tiled_tiff(std::uint32_t tile, std::uint16_t spp) {
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t value;
    };
    const std::uint32_t data_at = 8 + 2 + 12 * 11 + 4;
    const Entry entries[] = {{256, 4, 16},  {257, 4, 16},   {258, 3, 8},    {259, 3, 1},         {262, 3, spp == 3 ? 2u : 1u}, {277, 3, spp},
                             {284, 3, 1},   {322, 4, tile}, {323, 4, tile}, {324, 4, data_at}, {325, 4, 64}};
    std::string out = std::string("II*\0", 4) + le32(8) + le16(11);
    for (const Entry& e : entries) out += le16(e.tag) + le16(e.type) + le32(1) + (e.type == 3 ? le16(std::uint16_t(e.value)) + le16(0) : le32(e.value));
    return out + le32(0) + std::string(64, '\0');
}

// An animated WebP of a `width` x `height` canvas with alpha whose one frame, 4 x 2 lossless pixels that
// Pillow writes, stands at (2, 4).
const char* const kSmallFrameOnACanvas = R"(
import io, struct, sys
from PIL import Image
def chunk(kind, data): return kind + struct.pack('<I', len(data)) + data + (b'\0' if len(data) % 2 else b'')
def le24(v): return struct.pack('<I', v)[:3]
frame = Image.new('RGBA', (4, 2), (200, 30, 60, 255))
frame.putpixel((1, 1), (10, 250, 20, 128))
encoded = io.BytesIO()
frame.save(encoded, 'WEBP', lossless=True)
data = encoded.getvalue()
at = data.index(b'VP8L')
vp8l = data[at + 8:at + 8 + struct.unpack('<I', data[at + 4:at + 8])[0]]
width, height = int(sys.argv[2]), int(sys.argv[3])
vp8x = bytes([0x12, 0, 0, 0]) + le24(width - 1) + le24(height - 1)
anmf = le24(1) + le24(2) + le24(3) + le24(1) + le24(100) + b'\0' + chunk(b'VP8L', vp8l)
body = b'WEBP' + chunk(b'VP8X', vp8x) + chunk(b'ANIM', bytes(6)) + chunk(b'ANMF', anmf)
open(sys.argv[1], 'wb').write(b'RIFF' + struct.pack('<I', len(body)) + body)
)";

// What a decoder makes beside the image (a tile, libwebp's canvases) is charged with it before it is made:
// a TIFF of 16 x 16 pixels whose tiles claim 32768 x 32768 RGB pixels (3 GiB) is refused, and an animated
// WebP canvas costs the image alone, the one frame decoded on its own (libwebp's animation decoder made two
// more canvases): 8192 x 12288 decodes within the budget, 16384 x 8192 is too large, and a small canvas
// gives what Pillow gives.
TEST(HostileImages, BuffersBesideTheImageAreChargedBeforeTheyAreMade) {
    ScratchFolder scratch;
    {
        Outcome outcome = decode_in_child(scratch.write("tiles.tif", tiled_tiff(32768, 3)));
        ASSERT_TRUE(outcome.exited);
        EXPECT_FALSE(outcome.decoded);
        EXPECT_NE(outcome.text.find("The image is too large"), std::string::npos) << outcome.text;
    }
    const auto canvas = [&](const std::string& name, int width, int height) {
        const std::string path = scratch / name;
        make_fixture({"/usr/bin/python3", "-c", kSmallFrameOnACanvas, path, std::to_string(width), std::to_string(height)});
        return path;
    };
    {
        Outcome outcome = decode_in_child(canvas("large.webp", 8192, 12288));
        ASSERT_TRUE(outcome.exited);
        EXPECT_TRUE(outcome.decoded) << outcome.text;
    }
    {
        Outcome outcome = decode_in_child(canvas("huge.webp", 16384, 8192));
        ASSERT_TRUE(outcome.exited);
        EXPECT_FALSE(outcome.decoded);
        EXPECT_NE(outcome.text.find("The image is too large"), std::string::npos) << outcome.text;
    }
    const std::string small = canvas("small.webp", 10, 8);
    auto decoded = image::decode_file(small);
    ASSERT_TRUE(decoded) << decoded.error().text;
    ASSERT_EQ(decoded->width(), 10u);
    ASSERT_EQ(decoded->height(), 8u);
    const std::string pixels = scratch / "pixels";
    std::filesystem::create_directories(pixels);
    const auto probed = pillow_probe({small}, pixels);
    ASSERT_EQ(probed.size(), 1u);
    EXPECT_EQ(difference(to_rgba8(*decoded), read_bytes(pixels + "/0.rgba")).worst, 0);
}

// A progressive JPEG of 24 x 16 pixels of noise that Pillow writes with the chroma subsampling given (0 for
// 4:4:4, 2 for 4:2:0); with a width and a height, its frame header is made to claim them.
const char* const kProgressiveJpeg = R"(
import io, random, struct, sys
from PIL import Image
random.seed(7)
image = Image.new('RGB', (24, 16))
image.putdata([(random.randrange(256), random.randrange(256), random.randrange(256)) for _ in range(24 * 16)])
encoded = io.BytesIO()
image.save(encoded, 'JPEG', progressive=True, quality=90, subsampling=int(sys.argv[2]))
data = bytearray(encoded.getvalue())
if len(sys.argv) > 3:
    sof = data.index(b'\xff\xc2')
    data[sof + 5:sof + 9] = struct.pack('>HH', int(sys.argv[4]), int(sys.argv[3]))
open(sys.argv[1], 'wb').write(data)
)";

// A progressive JPEG is read whole into libjpeg's coefficient arrays (two bytes a sample, of each component
// at its own sampling) before the first row comes out, and those are charged with the image before either
// is made: a file of a few hundred bytes claiming 8000 x 8000 pixels at 4:4:4 needs 384 MB of them beside the
// 192 MB image and is refused, while at 4:2:0 they take half that and the claim decodes within the budget.
// The small files themselves decode as Pillow decodes them.
TEST(HostileImages, LibjpegsCoefficientArraysAreChargedWithTheImage) {
    ScratchFolder scratch;
    const auto progressive = [&](const std::string& name, int subsampling, std::vector<std::string> claim = {}) {
        const std::string path = scratch / name;
        std::vector<std::string> argv = {"/usr/bin/python3", "-c", kProgressiveJpeg, path, std::to_string(subsampling)};
        argv.insert(argv.end(), claim.begin(), claim.end());
        make_fixture(argv);
        return path;
    };
    const struct {
        std::string name;
        int subsampling;
        bool decodes;
    } claims[] = {{"claims-444.jpg", 0, false}, {"claims-420.jpg", 2, true}};
    for (const auto& c : claims) {
        Outcome outcome = decode_in_child(progressive(c.name, c.subsampling, {"8000", "8000"}));
        ASSERT_TRUE(outcome.exited) << c.name;
        EXPECT_EQ(outcome.decoded, c.decodes) << c.name << ": " << outcome.text;
        if (!c.decodes) {
            EXPECT_NE(outcome.text.find("The image is too large: "), std::string::npos) << c.name << ": " << outcome.text;
        }
    }
    const std::vector<std::string> small = {progressive("small-444.jpg", 0), progressive("small-420.jpg", 2)};
    const std::string pixels = scratch / "pixels";
    std::filesystem::create_directories(pixels);
    const auto probed = pillow_probe(small, pixels);
    ASSERT_EQ(probed.size(), small.size());
    for (std::size_t i = 0; i < small.size(); ++i) {
        auto decoded = image::decode_file(small[i]);
        ASSERT_TRUE(decoded) << small[i] << ": " << decoded.error().text;
        ASSERT_EQ(decoded->width(), 24u);
        ASSERT_EQ(decoded->height(), 16u);
        EXPECT_EQ(difference(to_rgba8(*decoded), read_bytes(pixels + "/" + std::to_string(i) + ".rgba")).worst, 0) << small[i];
    }
}

// A progressive grey JPEG written from its markers: a frame of `width` x `height`, one DC table with the one
// code 0 (a difference of zero), and `scans` DC scans, each holding the bytes `data` in hex (zero bytes: a
// zero difference for each of eight blocks a byte) or nothing. Right after the start of the image come the
// bytes `before` in hex and comments of `padding` bytes in all.
const char* const kScansJpeg = R"(
import struct, sys
path, width, height, scans, data = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), bytes.fromhex(sys.argv[5])
before, padding = bytes.fromhex(sys.argv[6]), int(sys.argv[7])
def segment(code, body): return b'\xff' + bytes([code]) + struct.pack('>H', len(body) + 2) + body
out = b'\xff\xd8' + before
while padding > 0:
    out += segment(0xfe, b'A' * min(padding, 65000))
    padding -= 65000
out += segment(0xdb, b'\0' + b'\1' * 64)
out += segment(0xc2, struct.pack('>BHHB', 8, height, width, 1) + b'\1\x11\0')
out += segment(0xc4, b'\0' + b'\1' + b'\0' * 15 + b'\0')
out += (segment(0xda, b'\1\1\0\0\0\0') + data) * scans
open(path, 'wb').write(out + b'\xff\xd9')
)";

// A progressive JPEG of one colour that Pillow writes at 4:2:0, its scans visiting the blocks more often
// than the visits every file is allowed.
const char* const kFlatProgressiveJpeg = R"(
import sys
from PIL import Image
Image.new('RGB', (9216, 9216), (200, 30, 90)).save(sys.argv[1], 'JPEG', progressive=True, quality=90, subsampling=2)
)";

// libjpeg walks every block of a progressive image once a scan, however little the scan holds: 95 KB of
// 9,500 empty scans claiming 8192 x 8192 used to take some 45 s to give a grey image. Files of more scans than
// libjpeg-turbo's tools allow are refused, as are files whose scans hold no data and files whose scans would
// visit the image far more often than their data can account for (5 KB of 500 scans: 5 s; a megabyte of
// comments beside them buys nothing). The scans are found as libjpeg finds them: a segment whose length is
// under 2, or FF 00 between segments, hides none of them. A file of a hundred small scans, and a large one
// of one colour from Pillow, still decode.
TEST(HostileImages, ScansAreCountedBeforeLibjpegWalksThem) {
    ScratchFolder scratch;
    const struct {
        const char* name;
        const char* width;
        const char* scans;
        const char* data;
        const char* before = "";
        const char* padding = "0";
        const char* refusal = "";  // empty: decodes
    } cases[] = {
        {"many-empty.jpg", "8192", "9500", "", "", "0", "Could not decode the JPEG image: the JPEG file has more than 500 scans"},
        {"few-empty.jpg", "8192", "3", "", "", "0", "Could not decode the JPEG image: the JPEG file's scans hold no image data"},
        {"many-small.jpg", "64", "501", "0000000000000000", "", "0",
         "Could not decode the JPEG image: the JPEG file has more than 500 scans"},
        {"few-small-large.jpg", "8192", "500", "00", "", "0",
         "Could not decode the JPEG image: the JPEG file's 500 scans would visit the image's 1048576 blocks more often "
         "than their 500 bytes of data can account for"},
        {"few-small-padded.jpg", "8192", "500", "00", "", "1050000",
         "Could not decode the JPEG image: the JPEG file's 500 scans would visit the image's 1048576 blocks more often "
         "than their 500 bytes of data can account for"},
        {"short-comment-small.jpg", "8192", "500", "00", "fffe0000", "0",
         "Could not decode the JPEG image: the JPEG file's 500 scans would visit the image's 1048576 blocks more often "
         "than their 500 bytes of data can account for"},
        {"short-comment-empty.jpg", "8192", "3", "", "fffe0001", "0",
         "Could not decode the JPEG image: the JPEG file's scans hold no image data"},
        {"stuffed-zero-small.jpg", "8192", "500", "00", "ff00ffff", "0",
         "Could not decode the JPEG image: the JPEG file's 500 scans would visit the image's 1048576 blocks more often "
         "than their 500 bytes of data can account for"},
        {"stuffed-zero-empty.jpg", "8192", "3", "", "ff00ffff", "0",
         "Could not decode the JPEG image: the JPEG file's scans hold no image data"},
        {"hundred-small.jpg", "64", "100", "0000000000000000"},
        {"hundred-small-after-stray.jpg", "64", "100", "0000000000000000", "fffe000000ff00ffff"},
    };
    for (const auto& c : cases) {
        const std::string path = scratch / c.name;
        make_fixture({"/usr/bin/python3", "-c", kScansJpeg, path, c.width, c.width, c.scans, c.data, c.before, c.padding});
        const Outcome outcome = decode_in_child(path);
        ASSERT_TRUE(outcome.exited) << c.name;
        EXPECT_EQ(outcome.decoded, *c.refusal == 0) << c.name << ": " << outcome.text;
        if (*c.refusal) {
            EXPECT_EQ(outcome.text, c.refusal) << c.name;
        }
    }
    const std::string flat = scratch / "flat.jpg";
    make_fixture({"/usr/bin/python3", "-c", kFlatProgressiveJpeg, flat});
    const Outcome outcome = decode_in_child(flat);
    ASSERT_TRUE(outcome.exited);
    EXPECT_TRUE(outcome.decoded) << outcome.text;
}

// A progressive grey JPEG of `width` x `width` whose `scans` scans each code every block with a few runs of
// empty bands (the first AC coefficients onwards, ending in EOB runs of 32,767 blocks), followed by `fill`
// bytes of 01 up to the next marker, which libjpeg skips. With a fifth argument, `junk`, the AC scans follow
// a DC scan of one bit a block, then a table and `junk` stray bytes of 01, which libjpeg skips too.
const char* const kFilledScansJpeg = R"(
import struct, sys
path, width, scans, fill = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
def segment(code, body): return b'\xff' + bytes([code]) + struct.pack('>H', len(body) + 2) + body
out = b'\xff\xd8' + segment(0xdb, b'\0' + b'\1' * 64)
out += segment(0xc2, struct.pack('>BHHB', 8, width, width, 1) + b'\1\x11\0')
out += segment(0xc4, b'\x10' + b'\1' + b'\0' * 15 + b'\xe0')
junk = int(sys.argv[5]) if len(sys.argv) > 5 else 0
if junk:
    out += segment(0xc4, b'\0' + b'\1' + b'\0' * 15 + b'\0') + segment(0xda, b'\1\1\0\0\0\0') + bytes((width // 8) ** 2 // 8)
    out += segment(0xc4, b'\x10' + b'\1' + b'\0' * 15 + b'\xe0') + b'\x01' * junk
runs = -(-(width // 8) ** 2 // 32767)
bits = ('0' + '1' * 14) * runs
bits += '1' * (-len(bits) % 8)
data = int(bits, 2).to_bytes(len(bits) // 8, 'big').replace(b'\xff', b'\xff\0')
out += (segment(0xda, b'\1\1\0\1\x3f\0') + data + b'\x01' * fill) * scans
open(path, 'wb').write(out + b'\xff\xd9')
)";

// Bytes after a scan's codes and before the next marker are no data to libjpeg, which skips them: 4 MB of
// them beside 500 scans of an 8192 x 8192 image used to buy some 8 s of visits and a grey image. The visits
// are held, as libjpeg reads, to the data it takes; a file of a few such scans, within the visits every
// file is allowed, still decodes, and so does one whose DC scan's data pays for its 40 AC scans, though
// 100,000 stray bytes after a table between scans, never taken for scan data, used to be taken off it.
TEST(HostileImages, FillAfterAScanBuysNoVisits) {
    ScratchFolder scratch;
    const struct {
        const char* name;
        const char* scans;
        const char* fill;
        const char* junk;
        bool decodes;
    } cases[] = {
        {"many-filled.jpg", "500", "8000", "0", false},
        {"few-filled.jpg", "8", "8000", "0", true},
        {"junk-between.jpg", "40", "0", "100000", true},
    };
    for (const auto& c : cases) {
        const std::string path = scratch / c.name;
        make_fixture({"/usr/bin/python3", "-c", kFilledScansJpeg, path, "8192", c.scans, c.fill, c.junk});
        const Outcome outcome = decode_in_child(path);
        ASSERT_TRUE(outcome.exited) << c.name;
        EXPECT_EQ(outcome.decoded, c.decodes) << c.name << ": " << outcome.text;
        if (!c.decodes) {
            const std::string refusal = "Could not decode the JPEG image: the JPEG file's 500 scans would visit the image's "
                                        "1048576 blocks more often than their ";
            EXPECT_EQ(outcome.text.substr(0, refusal.size()), refusal) << c.name;
        }
    }
}

// A PNG of `width` x `height` 8-bit RGB pixels whose rows all repeat the first, a gradient of as many
// colours as the row is wide: rows after it are the filter Up and zeros, so the file is small.
const char* const kRepeatedGradient = R"(
import struct, sys, zlib
def chunk(kind, data): return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
width, height = int(sys.argv[2]), int(sys.argv[3])
row = b''.join(bytes([i & 255, (i >> 8) * 4 & 255, i * 7 & 255]) for i in range(width))
z = zlib.compressobj(9)
data = z.compress(b'\0' + row) + b''.join(z.compress(b'\2' + bytes(len(row))) for _ in range(height - 1)) + z.flush()
header = struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0)
open(sys.argv[1], 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'IDAT', data) + chunk(b'IEND', b''))
)";

// An encoder's copies of the pixels are charged with the image before they are made: a 384 MiB image of
// 16,384 colours made GIF's quantiser copy it four times over beside it. A small one still converts.
TEST(HostileImages, EncodersChargeTheirCopiesBeforeMakingThem) {
    ScratchFolder scratch;
    const auto gradient = [&](const std::string& name, int width, int height) {
        const std::string path = scratch / name;
        make_fixture({"/usr/bin/python3", "-c", kRepeatedGradient, path, std::to_string(width), std::to_string(height)});
        return path;
    };
    Outcome large = encode_in_child(gradient("large.png", 16384, 8192), image::OutputFormat::Gif);
    ASSERT_TRUE(large.exited);
    EXPECT_FALSE(large.decoded);
    EXPECT_NE(large.text.find("The image is too large: the GIF encoder's buffers"), std::string::npos) << large.text;
    Outcome small = encode_in_child(gradient("small.png", 1024, 64), image::OutputFormat::Gif);
    ASSERT_TRUE(small.exited);
    EXPECT_TRUE(small.decoded) << small.text;
}

// What a header claims costs at most the budget after decoding too. A QOI header of 4096 x 4096 pixels
// with no data fails before anything is made. A 35-byte GIF whose screen is the largest canvas within the
// budget (one 1 x 1 frame on it) decodes, but its resize shares that budget with the result and the rows
// in between, and its TIFF, a file made whole in memory, is charged to the encoder.
TEST(HostileImages, ClaimsCostAtMostTheBudgetAfterDecodingToo) {
    ScratchFolder scratch;
    Outcome empty = decode_in_child(
        scratch.write("empty.qoi", "qoif" + be32(4096) + be32(4096) + std::string("\x04\x00", 2) + std::string("\0\0\0\0\0\0\0\x01", 8)));
    ASSERT_TRUE(empty.exited);
    EXPECT_FALSE(empty.decoded);
    EXPECT_NE(empty.text.find("the file is too short for the pixels its header claims"), std::string::npos) << empty.text;

    const std::string canvas = scratch.write(
        "canvas.gif", "GIF89a" + le16(11585) + le16(11585) + std::string("\x80\0\0\0\0\0\xff\xff\xff,", 10) + le16(0) + le16(0) +
                          le16(1) + le16(1) + std::string("\0\x02\x02\x44\x01\0;", 7));
    Outcome resized = run_in_child([&] {
        auto decoded = image::decode_file(canvas);
        if (!decoded) return "decode: " + decoded.error().text;
        auto made = image::resize_lanczos3(*decoded, 11585, 11000);
        return made ? std::string() : made.error().text;
    });
    ASSERT_TRUE(resized.exited);
    EXPECT_FALSE(resized.decoded);
    EXPECT_EQ(resized.text.rfind("The image is too large: ", 0), 0u) << resized.text;
    Outcome tiff = encode_in_child(canvas, image::OutputFormat::Tiff);
    ASSERT_TRUE(tiff.exited);
    EXPECT_FALSE(tiff.decoded);
    EXPECT_NE(tiff.text.find("The image is too large: the TIFF encoder's buffers"), std::string::npos) << tiff.text;
}

TEST(HostileImages, TruncatedAndDamagedFilesGiveAText) {
    ScratchFolder scratch;
    // Real files of every readable format, then cut short or overwritten in the middle.
    struct Source {
        std::string name;
        std::vector<std::string> make;
    } sources[] = {
        {"a.png", {"/usr/bin/python3", "-c", "from PIL import Image, ImageDraw; import sys; i=Image.linear_gradient('L').convert('RGB'); i.save(sys.argv[1])", "{}"}},
        {"a.jpg", {"/usr/bin/python3", "-c", "from PIL import Image; import sys; Image.linear_gradient('L').convert('RGB').save(sys.argv[1])", "{}"}},
        {"p.jpg", {"/usr/bin/python3", "-c", "from PIL import Image; import sys; Image.linear_gradient('L').convert('RGB').save(sys.argv[1], progressive=True)", "{}"}},
        {"a.gif", {"/usr/bin/python3", "-c", "from PIL import Image; import sys; Image.linear_gradient('L').save(sys.argv[1])", "{}"}},
        {"a.webp", {"/usr/bin/python3", "-c", "from PIL import Image; import sys; Image.linear_gradient('L').convert('RGB').save(sys.argv[1])", "{}"}},
        {"a.bmp", {"/usr/bin/python3", "-c", "from PIL import Image; import sys; Image.linear_gradient('L').convert('RGB').save(sys.argv[1])", "{}"}},
        {"a.tif", {"/usr/bin/python3", "-c", "from PIL import Image; import sys; Image.linear_gradient('L').convert('RGB').save(sys.argv[1], compression='tiff_lzw')", "{}"}},
        {"a.tga", {"/usr/bin/python3", "-c", "from PIL import Image; import sys; Image.linear_gradient('L').convert('RGB').save(sys.argv[1], compression='tga_rle')", "{}"}},
        {"a.ppm", {"/usr/bin/python3", "-c", "from PIL import Image; import sys; Image.linear_gradient('L').convert('RGB').save(sys.argv[1])", "{}"}},
        {"a.hdr", {"/usr/bin/convert", "-size", "64x64", "gradient:red-blue", "{}"}},
        {"a.exr", {std::getenv("TAMRIK_IMAGE_FIXTURE_WRITER"), "{}", "RGBA"}},
        {"a.ico", {"/usr/bin/python3", "-c", "from PIL import Image; import sys; Image.linear_gradient('L').convert('RGBA').resize((64,64)).save(sys.argv[1])", "{}"}},
    };
    for (const auto& s : sources) {
        std::string path = scratch / s.name;
        auto argv = s.make;
        for (auto& a : argv)
            if (a == "{}") a = path;
        make_fixture(argv);
        const std::string bytes = read_bytes(path);
        ASSERT_GT(bytes.size(), 64u) << s.name;
        Outcome whole = decode_in_child(path);
        ASSERT_TRUE(whole.exited && whole.decoded) << s.name << ": " << whole.text;
        for (std::size_t cut : {std::size_t(0), std::size_t(1), std::size_t(7), std::size_t(20), bytes.size() / 2, bytes.size() - 9}) {
            Outcome outcome = decode_in_child(scratch.write("cut-" + s.name, bytes.substr(0, cut)));
            ASSERT_TRUE(outcome.exited) << s.name << " cut at " << cut;
            if (!outcome.decoded) {
                EXPECT_EQ(outcome.text.rfind("Could not decode the ", 0), 0u) << s.name << ": " << outcome.text;
            }
            // Cut inside the pixel data, the file must not pass for a whole image (the last bytes may be
            // only an end marker or padding, which some decoders do not need).
            if (cut > 0 && cut <= bytes.size() / 2 && s.name != "a.ico") {
                EXPECT_FALSE(outcome.decoded) << s.name << " cut at " << cut;
            }
        }
        std::string damaged = bytes;
        for (std::size_t i = damaged.size() / 3; i < damaged.size() / 3 + 32 && i < damaged.size(); ++i) damaged[i] = '\xff';
        Outcome outcome = decode_in_child(scratch.write("bad-" + s.name, damaged));
        ASSERT_TRUE(outcome.exited) << s.name << " damaged";
    }
}

TEST(HostileImages, ExifLoopsAndWildOffsetsInARealContainer) {
    // A JPEG whose EXIF has an Exif pointer back to IFD0 and a GPS pointer far past the end: both directories
    // are left out, and IFD0, which holds no wanted tag, gives an EXIF object whose keys are all null.
    std::string tiff = std::string("II*\0", 4) + le32(8) + le16(2) + le16(34665) + le16(4) + le32(1) + le32(8) + le16(34853) + le16(4) +
                       le32(1) + le32(0xFFFFFF00) + le32(0);
    std::string app1 = "Exif" + std::string(2, '\0') + tiff;
    ScratchFolder scratch;
    std::string path = scratch / "loop.jpg";
    make_fixture({"/usr/bin/python3", "-c", "from PIL import Image; import sys; Image.new('RGB',(8,8)).save(sys.argv[1])", path});
    std::string jpeg = read_bytes(path);
    jpeg.insert(2, std::string{'\xff', '\xe1', char((app1.size() + 2) >> 8), char(app1.size() + 2)} + app1);
    scratch.write("loop.jpg", jpeg);
    Outcome outcome = decode_in_child(path);
    ASSERT_TRUE(outcome.exited && outcome.decoded) << outcome.text;
    EXPECT_TRUE(image::read_exif_file(path));
    Reply reply = call_reply("image_info", Json{{"request", {{"input_path", path}}}});
    ASSERT_TRUE(reply.success()) << reply.error();
    const Json exif = reply.data().at("exif");
    ASSERT_TRUE(exif.is_object()) << json::write(reply.data());
    EXPECT_EQ(exif.size(), 10u);
    for (const auto& [key, value] : exif.items()) EXPECT_TRUE(value.is_null()) << key;
}

}  // namespace
}  // namespace tamrik
