// Hostile images: headers claiming huge sizes, truncated and damaged files of every readable format. Each
// case runs in a forked child under an address-space limit and a time limit; it must end with a clear
// text (or an image), never a crash, a hang or an allocation past the decoding budget.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>
#include <zlib.h>

#include "documents/images/decode/image_decode.hpp"
#include "documents/images/image_exif.hpp"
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

// Decodes (and reads the EXIF of) the file in a child limited to the budget plus room for the libraries.
Outcome decode_in_child(const std::string& path) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = address_space_in_use() + image::kDecodeLimitBytes + (256u << 20);
        ::setrlimit(RLIMIT_AS, &limit);
        ::alarm(30);
        auto decoded = image::decode_file(path);
        (void)image::read_exif_file(path);
        std::string text = decoded ? "1" : "0" + decoded.error().text;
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
