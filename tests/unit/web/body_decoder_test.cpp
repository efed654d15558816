// The body decoder's outcome is the body's, never the network's: each body is fed whole, a byte at a
// time, in pieces of every size up to 17 and in the alternating 9 and 8 bytes that once told a zstd
// frame apart, and every way must end the same. Padding after a complete gzip or deflate stream goes as
// peers drop it; a stream cut short fails; frames libzstd reads only when whole are refused whatever
// the cut.
#include <gtest/gtest.h>

#include "support/archive_fixture.hpp"
#include "support/run_program.hpp"
#include "support/scratch_folder.hpp"
#include "support/zlib_fixture.hpp"
#include "web/body_decoder.hpp"

namespace tamrik {
namespace {

using namespace testing;

struct Outcome {
    bool whole = false;  // the body decoded to its end
    std::string text;    // the decoded body, or the failure
    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    return out << (o.whole ? "decoded " : "failed ") << o.text.substr(0, 120);
}

// Feeds `body` in pieces of the given sizes, taken in turn and again from the first.
Outcome decode(const std::string& coding, std::string_view body, const std::vector<std::size_t>& sizes) {
    auto made = transfer::BodyDecoder::for_codings({coding}, {});
    if (!made) return {false, made.error().text};
    std::string out;
    const auto sink = [&](std::string_view piece) -> Status {
        out.append(piece);
        return std::nullopt;
    };
    for (std::size_t turn = 0; !body.empty(); ++turn) {
        const std::size_t n = std::min(sizes[turn % sizes.size()], body.size());
        if (auto failed = (*made)->feed(body.substr(0, n), sink)) return {false, failed->text};
        body.remove_prefix(n);
    }
    if (auto failed = (*made)->finish(sink)) return {false, failed->text};
    return {true, out};
}

std::string tool_output(const std::vector<std::string>& tool, const std::string& input) {
    ScratchFolder folder;
    write_file(folder / "in", input);
    std::vector<std::string> argv = tool;
    argv.insert(argv.end(), {"-o", folder / "out", folder / "in"});
    EXPECT_EQ(run_program(argv).status, 0) << tool[0];
    return read_file(folder / "out");
}

TEST(BodyDecoder, TheOutcomeNeverDependsOnHowTheBytesAreCut) {
    std::string page;
    for (int i = 0; i < 400; ++i) page += "line " + std::to_string(i) + "\n";
    const std::string gzip = zlib_deflate(page, 15 + 16);
    const std::string zstd = tool_output({"/usr/bin/zstd", "-q", "--no-check"}, page);
    const std::string br = tool_output({"/usr/bin/brotli"}, page);
    // The frame header descriptor follows the four bytes of the magic number; 0x08 is its reserved bit.
    std::string reserved = zstd;
    reserved[4] = static_cast<char>(reserved[4] | 0x08);
    // The magic number of a pre-standard (v0.7) frame over a standard frame's bytes.
    std::string legacy = zstd;
    legacy[0] = '\x27';
    // The same flaws in the frame of an empty body, whose header and single block fit in nine bytes.
    const std::string empty_frame("\x28\xb5\x2f\xfd\x24\x00\x01\x00\x00\x99\xe9\xd8\x51", 13);
    std::string empty_reserved = empty_frame;
    empty_reserved[4] = static_cast<char>(empty_reserved[4] | 0x08);
    std::string empty_legacy = empty_frame;
    empty_legacy[0] = '\x27';
    // A skippable frame of 5 bytes before the data frame.
    const std::string skippable = std::string("\x50\x2A\x4D\x18\x05\x00\x00\x00", 8) + "hello" + zstd;

    const std::string cut_gzip = "the response body ends inside its gzip encoding: it was cut short";
    const std::string cut_zstd = "the response body ends inside its zstd encoding: it was cut short";
    const struct Case {
        std::string name, coding, body;
        Outcome expected;
    } cases[] = {
        {"gzip", "gzip", gzip, {true, page}},
        {"gzip and a line break", "gzip", gzip + "\r\n", {true, page}},
        {"gzip and NUL bytes", "gzip", gzip + std::string(7, '\0'), {true, page}},
        {"gzip and a lone first magic byte", "gzip", gzip + "\x1f", {true, page}},
        {"gzip and text", "gzip", gzip + "not gzip", {true, page}},
        {"two gzip members", "gzip", gzip + zlib_deflate("tail", 15 + 16), {true, page + "tail"}},
        {"two members and padding", "gzip", gzip + zlib_deflate("tail", 15 + 16) + "\n", {true, page + "tail"}},
        {"gzip cut short", "gzip", gzip.substr(0, gzip.size() - 3), {false, cut_gzip}},
        {"a second member only begun", "gzip", gzip + "\x1f\x8b", {false, cut_gzip}},
        {"zlib deflate and padding", "deflate", zlib_deflate(page, 15) + "\r\n", {true, page}},
        {"raw deflate and padding", "deflate", zlib_deflate(page, -15) + std::string(3, '\0'), {true, page}},
        {"zstd", "zstd", zstd, {true, page}},
        {"two zstd frames", "zstd", zstd + zstd, {true, page + page}},
        {"a skippable frame first", "zstd", skippable, {true, page}},
        {"zstd cut short", "zstd", zstd.substr(0, zstd.size() - 2), {false, cut_zstd}},
        {"zstd cut inside the next header", "zstd", zstd + zstd.substr(0, 3), {false, cut_zstd}},
        {"a reserved header bit", "zstd", reserved,
         {false, "the response body's zstd encoding is damaged: Unsupported frame parameter"}},
        {"a pre-standard frame", "zstd", legacy,
         {false, "the response body's zstd encoding is damaged: Unknown frame descriptor"}},
        {"an empty frame", "zstd", empty_frame, {true, ""}},
        {"an empty frame's reserved bit", "zstd", empty_reserved,
         {false, "the response body's zstd encoding is damaged: Unsupported frame parameter"}},
        {"an empty pre-standard frame", "zstd", empty_legacy,
         {false, "the response body's zstd encoding is damaged: Unknown frame descriptor"}},
        {"zstd and padding", "zstd", zstd + "\r\n\r\n",
         {false, "the response body's zstd encoding is damaged: Unknown frame descriptor"}},
        {"br", "br", br, {true, page}},
        {"br cut short", "br", br.substr(0, br.size() / 2),
         {false, "the response body ends inside its br encoding: it was cut short"}},
    };
    std::vector<std::vector<std::size_t>> cuttings = {{1 << 20}, {9, 8}};
    for (std::size_t size = 1; size <= 17; ++size) cuttings.push_back({size});
    for (const auto& c : cases)
        for (const auto& sizes : cuttings)
            EXPECT_EQ(decode(c.coding, c.body, sizes), c.expected) << c.name << ", first piece " << sizes[0];
}

}  // namespace
}  // namespace tamrik
