// The bundle container: the trailer, the end of the image (Windows headers included), the order of the
// checks, what the loader reads, and the once-only accessor.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include "core/overlay_loader.hpp"
#include "support/bundle_fixture.hpp"
#include "support/log_capture.hpp"

namespace tamrik {
namespace {

using overlay_loader::AppBundle;
using overlay_loader::bundle_end_offset;
using overlay_loader::load_bundle_from;
using testing::ScratchFolder;

// The message of a failed load, or "ok" for a bundle that loaded.
std::string outcome(const std::filesystem::path& path) {
    // The key text is passed in, so these tests don't depend on the key the program was built
    // with. load_bundle_from returns a variant, and get_if yields null when it holds an AppBundle,
    // which is how success is told from failure.
    auto loaded = load_bundle_from(path, testing::dev_public_text());
    if (auto* error = std::get_if<BundleError>(&loaded)) return error->message();
    return "ok";
}

// Goes through a real file, since the loader takes a path: each call gets its own scratch folder,
// and so no bytes are shared between two cases.
std::string outcome_of_bytes(const std::string& bytes) {
    ScratchFolder dir;
    testing::write_file(dir / "shell", bytes);
    return outcome(dir / "shell");
}

// Least significant byte first, whatever the byte order of the host: 258 becomes 02 01 and six
// zero bytes. The cast keeps the low eight bits of each shifted value.
std::string le64(std::uint64_t v) {
    std::string out(8, '\0');
    for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(v >> (8 * i));
    return out;
}

// Lays out a trailer by hand: 64 filler bytes where the signature stands, the length in 8 bytes,
// then the magic, 80 bytes together. The filler is no valid signature, so a case built with it
// shows that its error is reported before the signature is checked.
std::string raw_trailer(std::uint64_t length, std::string_view magic) {
    return std::string(64, 's') + le64(length) + std::string(magic);
}

// Compared word for word, and also what the accessor test at the end expects of this test program
// itself.
const std::string kNoMagic = "No payload found: trailer magic not found (shell has no payload attached)";
const std::string kModified = "Invalid app signature: the app has been modified or was not built by Tamrik";

// The expected messages pin the order of the checks: file size, magic, unsigned magic, length,
// then signature. An unsigned trailer is thus refused for being unsigned even when its length is
// absurd. The largest length matters because adding 80 to it in 64 bits wraps round to 79, so a
// bounds check made by addition would let it through.
TEST(OverlayLoader, TrailerAndLengthChecks) {
    const std::string payload = testing::payload_of(testing::minimal_app());
    const std::string good = testing::signed_file(payload);
    // No image in front: the payload length equals the file size less 80, the largest length that
    // fits. One more is the "one past the start" case.
    const std::string overlay_only = bundle_writer::signed_overlay(testing::dev_key(), payload);
    const std::string image = testing::fake_image();
    struct Case {
        const char* what;
        std::string bytes;
        std::string expected;
    } cases[] = {
        {"an executable without a bundle", image, kNoMagic},
        {"an empty file", "", "No payload found: executable smaller than trailer"},
        {"79 bytes", std::string(79, 'a'), "No payload found: executable smaller than trailer"},
        {"exactly 80 bytes without magic", std::string(80, '\0'), kNoMagic},
        {"unsigned magic, length 0", image + raw_trailer(0, bundle_format::kUnsignedMagic),
         "Invalid app signature: the app payload is not signed"},
        {"unsigned magic, absurd length", image + raw_trailer(~0ull, bundle_format::kUnsignedMagic),
         "Invalid app signature: the app payload is not signed"},
        {"unsigned magic alone in 80 bytes", raw_trailer(5, bundle_format::kUnsignedMagic),
         "Invalid app signature: the app payload is not signed"},
        {"length 0", image + raw_trailer(0, bundle_format::kSignedMagic), "No payload found: invalid payload length 0"},
        {"length one past the start of the file", image + raw_trailer(image.size() + 1, bundle_format::kSignedMagic),
         "No payload found: invalid payload length " + std::to_string(image.size() + 1)},
        {"largest length", image + raw_trailer(~0ull, bundle_format::kSignedMagic),
         "No payload found: invalid payload length 18446744073709551615"},
        {"the good bundle", good, "ok"},
        {"a payload starting at offset 0", overlay_only, "ok"},
        {"a bundle followed by more bytes", good + "x", kNoMagic},
        {"a bundle cut short", good.substr(0, good.size() - 1), kNoMagic},
        {"magic of another version", good.substr(0, good.size() - 1) + "2", kNoMagic},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome_of_bytes(c.bytes), c.expected) << c.what;
}

TEST(OverlayLoader, SignatureGuardsEverythingBehindIt) {
    const std::string payload = testing::payload_of(testing::minimal_app());
    const std::string good = testing::signed_file(payload);
    // Found by counting back from the end: the trailer takes the last 80 bytes and the payload
    // lies directly before it, so its last byte is at good.size() - 81.
    const std::size_t payload_start = good.size() - 80 - payload.size();

    // Any altered payload byte, first, middle or last.
    for (std::size_t offset : {payload_start, payload_start + payload.size() / 2, good.size() - 81}) {
        std::string bytes = good;
        // Flipping a bit surely changes the byte, which writing a fixed value would not if the
        // byte already held it.
        bytes[offset] ^= 0x01;
        EXPECT_EQ(outcome_of_bytes(bytes), kModified) << "payload byte at " << offset;
    }
    // The gap and the image are not covered: changing them changes nothing.
    std::string other_gap = good;
    // The byte just before the payload, the closest one the signature leaves out. An off-by-one in
    // the signed range would show here.
    other_gap[payload_start - 1] = '\x7f';
    other_gap[3] = 'Z';
    EXPECT_EQ(outcome_of_bytes(other_gap), "ok");
    EXPECT_EQ(outcome_of_bytes("lots of gap" + std::string(5000, '\xee') + good), "ok");

    // Signed by a stranger.
    std::string error;
    // A well-formed signature by another key, as opposed to a damaged one: the trailer and length
    // are in order and just the key differs.
    auto stranger = bundle_writer::SigningKey::generate(&error);
    ASSERT_TRUE(stranger) << error;
    EXPECT_EQ(outcome_of_bytes(testing::fake_image() + bundle_writer::signed_overlay(*stranger, payload)), kModified);

    // Garbage that is also wrongly signed reports the signature: decompression is never reached.
    const std::string garbage(100, '\x42');
    EXPECT_EQ(outcome_of_bytes(testing::fake_image() + bundle_writer::signed_overlay(*stranger, garbage)), kModified);
    // Correctly signed, the same garbage gets as far as the gzip reader.
    EXPECT_THAT(outcome_of_bytes(testing::signed_file(garbage)), ::testing::StartsWith("Failed to decompress payload: tar entry: "));
}

TEST(OverlayLoader, FileFaults) {
    ScratchFolder dir;
    EXPECT_EQ(outcome(dir / "missing"), "Failed to read overlay: open exe: No such file or directory (os error 2)");
    // Linux lets a directory be opened for reading and fails at the first read, so the error comes
    // from the header step and not from the open.
    EXPECT_EQ(outcome(dir.path()), "Failed to read overlay: read headers: Is a directory (os error 21)");
}

// Root may read a file whatever its mode, so the load runs in a child that has given up root. The
// child sends its outcome back through a pipe, and the checks are made in the parent.
TEST(OverlayLoader, UnreadableFileForAnotherUser) {
    ScratchFolder dir;
    testing::write_file(dir / "shell", testing::signed_file(testing::payload_of(testing::minimal_app())));
    std::filesystem::permissions(dir / "shell", std::filesystem::perms::owner_read);
    // The child must be able to pass through the folder; otherwise the refusal could come from the
    // folder and not from the mode of the file.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        // The group goes first: once the user is changed, the process has no right left to change
        // its group.
        std::string text = setgid(65534) == 0 && setuid(65534) == 0 ? outcome(dir / "shell") : "setuid failed";
        (void)!write(fds[1], text.data(), text.size());
        // Ends the child without exit handlers or a return into the test runner, which would go on
        // running tests in a second process.
        _exit(0);
    }
    // The parent's copy of the write end has to be closed, or the read loop below would never see
    // the end of the pipe.
    close(fds[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // Skipped this late so that the child has been waited for and the pipe closed in either case.
    // Without root the child sends "setuid failed", which says nothing about the loader.
    if (getuid() != 0) GTEST_SKIP() << "needs root to drop privileges";
    EXPECT_EQ(text, "Failed to read overlay: open exe: Permission denied (os error 13)");
}

// ---- the end of the image ---------------------------------------------------------------------------

struct Pe {
    // Where the PE signature starts, stored at offset 60. The default puts it right behind the
    // 64-byte DOS header.
    std::uint32_t e = 64;
    std::uint16_t magic = 0x20B;
    // The certificate table is the fifth directory, so a count of 4 means there is none, whatever
    // the bytes in its place hold.
    std::uint32_t directories = 16;
    std::uint32_t cert_offset = 0;
    std::uint32_t cert_size = 0;
    // The explicit length keeps the two zero bytes, at which a plain literal would end.
    std::string signature = std::string("PE\0\0", 4);
    std::size_t header_length = 4096;
};

// Writes the low `width` bytes of v, least significant first. Bytes that would fall past the end
// are dropped, not appended, which lets a field be cut by the end of the header.
void put(std::string& s, std::size_t at, std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i)
        if (at + i < s.size()) s[at + i] = static_cast<char>(v >> (8 * i));
}

std::string pe_header(const Pe& pe) {
    std::string h(pe.header_length, '\0');
    h[0] = 'M';
    h[1] = 'Z';
    put(h, 60, pe.e, 4);
    for (std::size_t i = 0; i < 4; ++i)
        if (pe.e + i < h.size()) h[pe.e + i] = pe.signature[i];
    // The optional header follows the 4-byte signature and the 20-byte file header; its first two
    // bytes tell PE32 from PE32+.
    put(h, pe.e + 24, pe.magic, 2);
    // The directories start 96 bytes into a PE32 optional header and 112 into a PE32+ one, which
    // with the 24 bytes before it gives 120 and 136. By default d is 64 + 136 = 200, the count is
    // at 196 and the certificate entry at 232.
    const std::size_t d = pe.e + (pe.magic == 0x10B ? 120 : 136);
    put(h, d - 4, pe.directories, 4);
    // Entries take 8 bytes, offset then size, so the fifth begins at 4 * 8 = 32.
    put(h, d + 32, pe.cert_offset, 4);
    put(h, d + 36, pe.cert_size, 4);
    return h;
}

TEST(OverlayLoader, EndOfImage) {
    using End = std::variant<std::uint64_t, std::string>;
    // The file size is handed over as a number, so the header bytes alone are enough and no file
    // of that size is made.
    const std::uint64_t size = 100000;
    // Each case starts from the defaults and changes a field or two. The values of e sit on the
    // 4096-byte boundary: 4096 - 136 - 40 gives d = 4056 and an entry in bytes 4088 to 4095, which
    // just fits, while one byte further on its size is cut.
    auto pe = [](auto change) {
        Pe p;
        change(p);
        return pe_header(p);
    };
    struct Case {
        const char* what;
        std::string header;
        std::uint64_t size;
        End expected;
    } cases[] = {
        {"an ELF image", "\x7f" "ELF" + std::string(60, '\0'), size, size},
        {"a single M", "M", 1, std::uint64_t{1}},
        {"MZ under 64 bytes", "MZ" + std::string(61, '\0'), 63, "no PE offset"},
        {"PE offset beyond the header bytes", pe([](Pe& p) { p.e = 4093; }), size, "no PE signature"},
        {"PE offset far beyond", pe([](Pe& p) { p.e = 0xFFFFFFFF; }), size, "no PE signature"},
        {"wrong PE signature", pe([](Pe& p) { p.signature = std::string("PX\0\0", 4); }), size, "no PE signature"},
        {"no optional header", pe([](Pe& p) { p.e = 4096 - 25; }), size, "no optional header"},
        {"unknown optional header", pe([](Pe& p) { p.magic = 0x107; }), size, "unknown optional header"},
        {"PE32 directories beyond", pe([](Pe& p) { p.magic = 0x10B, p.e = 4096 - 119; }), size, "no data directories"},
        {"PE32+ directories beyond", pe([](Pe& p) { p.e = 4096 - 135; }), size, "no data directories"},
        {"four directories", pe([](Pe& p) { p.directories = 4, p.cert_offset = 7, p.cert_size = 9; }), size, size},
        {"certificate table entry cut", pe([](Pe& p) { p.e = 4096 - 136 - 35; }), size, "no security directory"},
        {"certificate size cut", pe([](Pe& p) { p.e = 4096 - 136 - 39; }), size, "no security directory"},
        {"certificate table entry fits exactly", pe([](Pe& p) { p.e = 4096 - 136 - 40; }), size, size},
        {"empty certificate table", pe([](Pe& p) { p.cert_offset = 5000; }), size, size},
        {"certificate table closing the file", pe([](Pe& p) { p.cert_offset = 90000, p.cert_size = 10000; }), size,
         std::uint64_t{90000}},
        {"PE32 with the table closing the file", pe([](Pe& p) { p.magic = 0x10B, p.cert_offset = 99000, p.cert_size = 1000; }),
         size, std::uint64_t{99000}},
        {"table ending 1 byte early", pe([](Pe& p) { p.cert_offset = 90000, p.cert_size = 9999; }), size,
         "the Authenticode signature is not at the end of the file"},
        {"offset and size summed without overflow", pe([](Pe& p) { p.cert_offset = 0xFFFFFFFF, p.cert_size = 0xFFFFFFFF; }),
         0x1FFFFFFFEull, std::uint64_t{0xFFFFFFFF}},
    };
    // Comparing variants checks the kind as well as the value, so an error text can't pass for an
    // offset. In the last case the sum is 0x1FFFFFFFE; in 32 bits it would wrap to 0xFFFFFFFE and
    // miss the file size.
    for (const auto& c : cases) EXPECT_EQ(bundle_end_offset(c.header, c.size), c.expected) << c.what;
}

TEST(OverlayLoader, WindowsImagesOnDisk) {
    const std::string overlay = bundle_writer::signed_overlay(testing::dev_key(), testing::payload_of(testing::minimal_app()));
    // Signed with Authenticode after the bundle was appended: the bundle ends where the table begins.
    Pe signed_pe;
    // Header, one gap byte and overlay come before the table, so this is the offset at which the
    // 1234 filler bytes start. The trailer has to be looked for there and not at the end of the
    // file.
    signed_pe.cert_offset = static_cast<std::uint32_t>(4096 + 1 + overlay.size());
    signed_pe.cert_size = 1234;
    EXPECT_EQ(outcome_of_bytes(pe_header(signed_pe) + '\0' + overlay + std::string(1234, 'C')), "ok");

    Pe unsigned_pe;
    // With an empty certificate table the bundle ends at the end of the file, as in an image of
    // another kind.
    EXPECT_EQ(outcome_of_bytes(pe_header(unsigned_pe) + '\0' + overlay), "ok");

    EXPECT_EQ(outcome_of_bytes("MZ" + std::string(40, '\0')), "Failed to read overlay: invalid Windows header: no PE offset");

    // Headers beyond the first 4096 bytes are not read, even though the file holds them.
    std::string far = pe_header(Pe{}) + std::string(8192, '\0');
    // Points at a signature that is really there, at 5000 in a header area of 12288 bytes, so the
    // error can come just from how much is read.
    put(far, 60, 5000, 4);
    std::memcpy(far.data() + 5000, "PE\0\0", 4);
    EXPECT_EQ(outcome_of_bytes(far + overlay), "Failed to read overlay: invalid Windows header: no PE signature");

    Pe short_table = signed_pe;
    // The table now ends one byte before the file does.
    short_table.cert_size = 1233;
    EXPECT_EQ(outcome_of_bytes(pe_header(short_table) + '\0' + overlay + std::string(1234, 'C')),
              "Failed to read overlay: invalid Windows header: the Authenticode signature is not at the end of the file");
}

// ---- what is read, and what comes out -------------------------------------------------------------

std::uint64_t bytes_read_by_process() {
    // The file holds "key: value" pairs, and rchar counts the bytes this process got from read
    // calls. A result of 0 also stands for a file that can't be opened, on which the test below
    // skips.
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

TEST(OverlayLoader, ReadsOnlyHeaderTrailerAndPayload) {
    if (bytes_read_by_process() == 0) GTEST_SKIP() << "no /proc/self/io";
    ScratchFolder dir;
    const std::string payload = testing::payload_of(testing::minimal_app());
    // A large image whose bytes the loader has no business reading.
    testing::write_file(dir / "shell", testing::signed_file(payload, std::string(8 << 20, 'i')));
    // Taken after the bundle is written, with nothing but the load between the two readings.
    // Reading the 8 MiB image would exceed the limit many times over.
    const std::uint64_t before = bytes_read_by_process();
    EXPECT_EQ(outcome(dir / "shell"), "ok");
    const std::uint64_t read = bytes_read_by_process() - before;
    const std::uint64_t allowed = 4096 + 80 + payload.size();
    EXPECT_GE(read, allowed);
    EXPECT_LE(read, allowed + 1024) << "the /proc/self/io text itself is the only other read";
}

TEST(OverlayLoader, LoadedBundleAndItsLogLine) {
    ScratchFolder dir;
    // A second index.html follows the one of the minimal app. The later entry wins and the name
    // counts once, hence three assets for the four entries.
    auto entries = testing::minimal_app();
    entries.push_back({"index.html", '0', "<h1>second</h1>"});
    entries.push_back({"icon.png", '0', std::string("\x89PNG\r\n", 6)});
    testing::write_file(dir / "shell", testing::signed_file(testing::payload_of(entries)));
    // Declared outside the block so that the result outlives the log capture; the lines are
    // fetched before the capture ends.
    std::variant<AppBundle, BundleError> loaded = BundleError{};
    std::string lines;
    {
        testing::LogCapture log(spdlog::level::info);
        loaded = load_bundle_from(dir / "shell", testing::dev_public_text());
        lines = log.lines();
    }
    ASSERT_TRUE(std::holds_alternative<AppBundle>(loaded)) << std::get<BundleError>(loaded).message();
    const auto& bundle = std::get<AppBundle>(loaded);
    EXPECT_EQ(bundle.assets.size(), 3u);
    EXPECT_EQ(bundle.assets.at("index.html"), "<h1>second</h1>");
    EXPECT_EQ(bundle.assets.at("app-config.json"), testing::config_json());
    EXPECT_EQ(bundle.config.title, "Test App");
    EXPECT_EQ(bundle.config.version, "1.2.3");
    EXPECT_EQ(bundle.config.width, 800u);
    // The whole captured text is compared, so a second line at this level would fail the test too.
    EXPECT_EQ(lines, "overlay_loader info Overlay loaded: 3 assets, title='Test App'\n");

    // Nothing is logged for a failed load.
    testing::LogCapture log;
    EXPECT_EQ(outcome(dir / "missing"), "Failed to read overlay: open exe: No such file or directory (os error 2)");
    EXPECT_EQ(log.lines(), "");
}

TEST(OverlayLoader, BuiltInKeyIsTheDevelopmentKeyByDefault) {
    if (bundle_signature::builtin_key_text() != testing::dev_public_text())
        GTEST_SKIP() << "built with another TAMRIK_BUNDLE_PUBLIC_KEY";
    ScratchFolder dir;
    testing::write_file(dir / "shell", testing::signed_file(testing::payload_of(testing::minimal_app())));
    EXPECT_TRUE(std::holds_alternative<AppBundle>(load_bundle_from(dir / "shell")));
}

TEST(OverlayLoader, AccessorLoadsOnceForAllThreads) {
    // This test program carries no bundle, so the stored state is the message of that.
    std::vector<const overlay_loader::BundleState*> seen(16);
    std::vector<std::thread> threads;
    // The slots exist before the threads start and each thread writes its own, so the vector needs
    // no lock; the joins make the writes visible to the checks.
    for (auto& slot : seen) threads.emplace_back([&slot] { slot = &overlay_loader::app_bundle(); });
    for (auto& t : threads) t.join();
    // Comparing addresses, not contents, shows that the threads got one stored state: two loads
    // with equal messages would still differ here.
    EXPECT_EQ(std::set<const void*>(seen.begin(), seen.end()).size(), 1u);
    ASSERT_TRUE(std::holds_alternative<std::string>(*seen[0]));
    EXPECT_EQ(std::get<std::string>(*seen[0]), kNoMagic);
    EXPECT_EQ(&overlay_loader::app_bundle(), seen[0]);
}

}  // namespace
}  // namespace tamrik
