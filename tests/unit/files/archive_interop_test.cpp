// Archives written here as the real peers read them (Info-ZIP unzip, Python's zipfile, gzip), and
// archives written by the peers as read here.
#include <fcntl.h>
#include <utime.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/archive/zip_format.hpp"
#include "support/archive/zip_writer.hpp"
#include "support/archive_fixture.hpp"
#include "support/io/unique_fd.hpp"
#include "support/threads/worker_pool.hpp"

namespace tamrik {
namespace {

using ::testing::HasSubstr;
using namespace tamrik::testing;

// Text with some repetition, so that deflate has work to do, and a little of the unpredictable.
std::string sample(std::size_t size, unsigned seed) {
    std::string out;
    out.reserve(size);
    unsigned state = seed * 2654435761u + 1;
    while (out.size() < size) {
        state = state * 1103515245u + 12345u;
        out += (state >> 28) < 12 ? "lorem ipsum dolor " : std::string(1, static_cast<char>('a' + (state >> 16) % 26));
    }
    out.resize(size);
    return out;
}

// Debian's zip stores names as bytes without the UTF-8 flag, so its archives are read with code page
// 437; the peers' tree therefore keeps to ASCII names.
void make_tree(const ScratchFolder& dir, const std::string& accented = "café.txt") {
    write_file(dir / "tree/readme.txt", "hello\n");
    write_file(dir / "tree/empty.txt", "");
    write_file(dir / "tree/big.txt", sample(3 * 1024 * 1024 + 17, 1));  // spans many deflate blocks
    write_file(dir / ("tree/sub/" + accented), sample(70000, 2));
    write_file(dir / "tree/sub/deeper/x.bin", sample(1000, 3));
    std::filesystem::create_directories(dir / "tree/empty-folder");
    const std::time_t when = 1700000001;  // an odd second
    utimbuf times{when, when};
    ::utime((dir / "tree/readme.txt").c_str(), &times);
}

TEST(ZipInterop, WrittenHereReadByUnzipAndPython) {
    ScratchFolder dir;
    make_tree(dir);
    auto reply = call_archive("file_compress", {{"input_paths", {dir / "tree"}}, {"output_path", dir / "t.zip"}});
    ASSERT_TRUE(reply["success"].get<bool>()) << reply;
    EXPECT_EQ(reply["data"]["files"], 5);

    auto tested = run("unzip -t " + shell_quote(dir / "t.zip"));
    EXPECT_EQ(tested.status, 0) << tested.output;
    auto unpacked = run("cd " + shell_quote(dir.path().string()) + " && mkdir peer && cd peer && unzip -q ../t.zip && diff -r ../tree tree");
    EXPECT_EQ(unpacked.status, 0) << unpacked.output;

    const std::string script = R"(
import zipfile, time, os
z = zipfile.ZipFile(ARCHIVE)
assert z.testzip() is None
for i in z.infolist():
    print(i.filename, oct(i.external_attr >> 16), i.is_dir(), i.compress_type, i.flag_bits & 0x800)
r = z.getinfo('tree/readme.txt').date_time
print('readme time', r == time.localtime(1700000000)[:6])
)";
    auto listed = run_python("ARCHIVE = " + shell_quote(dir / "t.zip") + "\n" + script);
    EXPECT_EQ(listed.status, 0) << listed.output;
    EXPECT_EQ(listed.output,
              "tree/ 0o40755 True 0 0\n"
              "tree/big.txt 0o100644 False 8 0\n"
              "tree/empty-folder/ 0o40755 True 0 0\n"
              "tree/empty.txt 0o100644 False 8 0\n"
              "tree/readme.txt 0o100644 False 8 0\n"
              "tree/sub/ 0o40755 True 0 0\n"
              "tree/sub/café.txt 0o100644 False 8 2048\n"
              "tree/sub/deeper/ 0o40755 True 0 0\n"
              "tree/sub/deeper/x.bin 0o100644 False 8 0\n"
              "readme time True\n");
}

// The large-file flag gives an entry a ZIP64 local header; the peers accept it at any size.
TEST(ZipInterop, LargeFileHeaderOnASmallEntry) {
    ScratchFolder dir;
    const std::string data = sample(300000, 4);
    {
        UniqueFd fd(::open((dir / "z.zip").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
        WorkerPool pool(2);
        ZipWriter writer(fd.get(), pool);
        ASSERT_FALSE(writer.start_file("flagged.txt", {}, true));
        ASSERT_FALSE(writer.write(data));
        ASSERT_FALSE(writer.finish_file());
        ASSERT_FALSE(writer.start_file("plain.txt", {}, false));
        ASSERT_FALSE(writer.write(data));
        ASSERT_FALSE(writer.finish_file());
        ASSERT_FALSE(writer.finish());
    }
    const std::string bytes = read_file(dir / "z.zip");
    EXPECT_EQ(zip_format::get16(bytes, 4), zip_format::kVersionZip64);
    EXPECT_EQ(zip_format::get32(bytes, 22), zip_format::kMax32);  // size in the ZIP64 extra
    EXPECT_EQ(zip_format::get16(bytes, 30 + 11), zip_format::kZip64ExtraId);
    auto tested = run("unzip -tq " + shell_quote(dir / "z.zip"));
    EXPECT_EQ(tested.status, 0) << tested.output;
    auto python = run_python("import zipfile\nz = zipfile.ZipFile(" + shell_quote(dir / "z.zip") +
                             ")\nprint(z.testzip(), [len(z.read(n)) for n in z.namelist()])");
    EXPECT_EQ(python.output, "None [300000, 300000]\n");
    auto reply = call_archive("file_decompress", {{"archive_path", dir / "z.zip"}, {"output_directory", dir / "out"}});
    ASSERT_TRUE(reply["success"].get<bool>()) << reply;
    EXPECT_TRUE(read_file(dir / "out/flagged.txt") == data);
}

// Archives of the peers, some with ZIP64 end records behind bytes put in front of the archive (as a
// self-extracting stub is), and names that hold the signatures of those records.
TEST(ZipInterop, WrittenByPeersReadHere) {
    ScratchFolder dir;
    make_tree(dir, "cafe.txt");
    write_file(dir / "tree/PK\x06\x06 end record.txt", "named after the ZIP64 end record\n");
    write_file(dir / "tree/sub/PK\x06\x07 locator.txt", "named after its locator\n");
    const std::string tree = shell_quote(dir.path().string());
    // Python's zipfile writes the tree to peer.zip, after the lines `before` and with the lines `after` run
    // inside the archive's block.
    const auto python_archive = [&](const std::string& before, const std::string& after) {
        return "cd " + tree + " && /usr/bin/python3 -c " + shell_quote("import zipfile, os\n" + before + R"(
with zipfile.ZipFile('peer.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    for root, dirs, files in os.walk('tree'):
        dirs.sort()
        z.write(root)
        for f in sorted(files):
            z.write(os.path.join(root, f))
)" + after);
    };
    const std::string python_zip64 = python_archive("zipfile.ZIP64_LIMIT = 10\nzipfile.ZIP_FILECOUNT_LIMIT = 1\n", "");
    // The directory's last bytes, the comment of its last entry, hold the signatures of the ZIP64 end
    // record and of its locator, a locator that points at the archive's first byte: the 32-bit end record
    // needs neither, and holds.
    const std::string python_signatures =
        python_archive("", "    z.infolist()[-1].comment = b'PK\\x06\\x06 record ' + b'PK\\x06\\x07' + bytes(16)\n");
    const std::string zip_fz = "cd " + tree + " && zip -q -r -fz peer.zip tree";
    const std::string stub = "#!/bin/sh\necho self-extracting\nexit 0\n";
    struct Case {
        const char* what;
        std::string make;  // a command line that writes peer.zip in the scratch folder
        std::string in_front = "";
    } cases[] = {
        {"zip -r", "cd " + tree + " && zip -q -r peer.zip tree"},
        {"zip -r -fz (ZIP64 records and extras)", zip_fz},
        {"zip -r -fz, bytes in front", zip_fz, stub},
        {"zip -0 (stored)", "cd " + tree + " && zip -q -r -0 peer.zip tree"},
        {"Python, ZIP64 records and extras", python_zip64},
        {"Python, ZIP64 records, bytes in front", python_zip64, stub},
        {"Python, ZIP64 signatures in the last comment", python_signatures},
        {"Python to a pipe (data descriptors)",
         "cd " + tree + " && /usr/bin/python3 -c " + shell_quote(R"(
import zipfile, os, sys
with zipfile.ZipFile(sys.stdout.buffer, 'w', zipfile.ZIP_DEFLATED) as z:
    for root, dirs, files in os.walk('tree'):
        z.mkdir(root) if hasattr(z, 'mkdir') else z.writestr(root + '/', '')
        for f in files:
            with open(os.path.join(root, f), 'rb') as src, z.open(os.path.join(root, f), 'w') as dst:
                dst.write(src.read())
)") + " > peer.zip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(dir / "peer.zip");
        std::filesystem::remove_all(dir / "out");
        auto made = run(c.make);
        ASSERT_EQ(made.status, 0) << made.output;
        if (!c.in_front.empty()) write_file(dir / "peer.zip", c.in_front + read_file(dir / "peer.zip"));
        auto tested = run("unzip -tq " + shell_quote(dir / "peer.zip"));
        EXPECT_THAT(tested.output, HasSubstr("No errors detected")) << tested.output;
        auto reply = call_archive("file_decompress", {{"archive_path", dir / "peer.zip"}, {"output_directory", dir / "out"}});
        ASSERT_TRUE(reply["success"].get<bool>()) << reply;
        EXPECT_EQ(reply["data"].size(), 7u) << reply;
        auto same = run("diff -r " + shell_quote(dir / "tree") + " " + shell_quote(dir / "out/tree"));
        EXPECT_EQ(same.status, 0) << same.output;
    }
}

// Archives whose ZIP64 records and 32-bit end record say different things, made so that readers could take
// them two ways. Where other readers agree (Python and unzip read the 32-bit record of "comment.zip", whose
// last comment holds a second directory and a ZIP64 record ending at the locator), this reader extracts
// what they see; where they would not, the archive is refused: two ZIP64 records that disagree (one where
// the locator says, one right before the locator inside the first one's variable part), with the 32-bit
// record needing ZIP64 values or not, and a ZIP64 record right before the locator that disagrees with a
// 32-bit record needing none (a count cut to 16 bits instead of 0xFFFF).
TEST(ZipInterop, ArchivesThatReadersCouldTakeTwoWays) {
    ScratchFolder dir;
    const std::string make = "cd " + shell_quote(dir.path().string()) + " && /usr/bin/python3 -c " + shell_quote(R"(
import struct, zlib
def local(name, data):
    return struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 0, 0, 0, zlib.crc32(data), len(data), len(data),
                       len(name), 0) + name + data
def central(name, data, offset, comment=b''):
    return struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, 0, 0, 0, zlib.crc32(data), len(data), len(data),
                       len(name), 0, len(comment), 0, 0, 0, offset) + name + comment
def record(entries, size, offset, variable=b''):
    return struct.pack('<IQHHIIQQQQ', 0x06064b50, 44 + len(variable), 45, 45, 0, 0, entries, entries, size,
                       offset) + variable
def locator(at): return struct.pack('<IIQI', 0x07064b50, 0, at, 1)
def end(entries, size, offset): return struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, entries, entries, size, offset, 0)

first, second = local(b'good.txt', b'seen by all\n'), local(b'evil.txt', b'seen by one reader\n')
start = len(first) + len(second)
hidden = central(b'evil.txt', b'seen by one reader\n', len(first))
hidden_at = start + 46 + len(b'good.txt')
record_at = hidden_at + len(hidden)
directory = central(b'good.txt', b'seen by all\n', 0,
                    hidden + record(1, len(hidden), hidden_at, bytes(16)) + locator(record_at))
open('comment.zip', 'wb').write(first + second + directory + end(1, len(directory), start))

for name, needed in (('two-needed.zip', True), ('two-plain.zip', False)):
    one, other = central(b'good.txt', b'seen by all\n', 0), central(b'good.txt', b'seen by one reader\n', len(first))
    body = first + second + one
    at = len(body)
    inner = record(1, len(other), at + 56)
    body += record(1, len(one), start, other + inner) + locator(at)
    body += end(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF) if needed else end(1, len(one), start)
    open(name, 'wb').write(body)

names = [b'a.txt', b'b.txt']
body, listing = b'', b''
for n in names:
    listing += central(n, n[:1] * 3, len(body))
    body += local(n, n[:1] * 3)
at = len(body) + len(listing)
open('count.zip', 'wb').write(body + listing + record(2, len(listing), len(body)) + locator(at) +
                              end(1, len(listing), len(body)))
import zipfile
assert zipfile.ZipFile('comment.zip').namelist() == ['good.txt']
)");
    auto made = run(make);
    ASSERT_EQ(made.status, 0) << made.output;
    auto extract = [&](const std::string& name) {
        std::filesystem::remove_all(dir / "out");
        return call_archive("file_decompress", {{"archive_path", dir / name}, {"output_directory", dir / "out"}});
    };
    auto comment = extract("comment.zip");
    ASSERT_TRUE(comment["success"].get<bool>()) << comment;
    EXPECT_EQ(read_file(dir / "out/good.txt"), "seen by all\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "out/evil.txt"));
    for (const char* name : {"two-needed.zip", "two-plain.zip", "count.zip"}) {
        auto reply = extract(name);
        EXPECT_FALSE(reply["success"].get<bool>()) << name << ": " << reply;
        EXPECT_NE(reply.dump().find("Invalid ZIP64 end of central directory record"), std::string::npos) << name << ": " << reply;
    }
}

// Files of several gzip members, as joined gzip files, parallel compressors run on pieces and block-gzip
// writers make them: every member is read, as gzip -dc reads them.
TEST(GzipInterop, FilesOfSeveralMembers) {
    ScratchFolder dir;
    const std::string data = sample(700000, 8);
    write_file(dir / "data.txt", data);
    const std::string folder = "cd " + shell_quote(dir.path().string()) + " && ";
    struct Case {
        const char* what;
        std::string make;  // a command line that writes several.gz in the scratch folder
    } cases[] = {
        {"gzip -c outputs joined",
         folder + "head -c 1000 data.txt | gzip -c > several.gz && tail -c +1001 data.txt | gzip -9 -c >> several.gz"},
        {"pigz on pieces", folder + "split -b 250000 data.txt piece. && for p in piece.*; do pigz -c $p; done > several.gz"},
        {"block gzip (BGZF)", folder + "/usr/bin/python3 -c " + shell_quote(R"(
import struct, zlib
data = open('data.txt', 'rb').read()
def block(piece):
    packer = zlib.compressobj(6, zlib.DEFLATED, -15)
    deflated = packer.compress(piece) + packer.flush()
    extra = b'BC' + struct.pack('<HH', 2, 18 + len(deflated) + 8 - 1)
    header = b'\x1f\x8b\x08\x04' + b'\0' * 4 + b'\0\xff' + struct.pack('<H', len(extra)) + extra
    return header + deflated + struct.pack('<II', zlib.crc32(piece), len(piece))
with open('several.gz', 'wb') as out:
    for at in range(0, len(data), 65280):
        out.write(block(data[at:at + 65280]))
    out.write(block(b''))
)")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(dir / "several.gz");
        auto made = run(c.make);
        ASSERT_EQ(made.status, 0) << made.output;
        auto peer = run("gzip -dc " + shell_quote(dir / "several.gz") + " | cmp - " + shell_quote(dir / "data.txt"));
        ASSERT_EQ(peer.status, 0) << "the peer must read the file whole: " << peer.output;
        auto reply = call_archive("file_decompress", {{"archive_path", dir / "several.gz"}, {"output_directory", dir / "back.txt"}});
        ASSERT_TRUE(reply["success"].get<bool>()) << reply;
        EXPECT_TRUE(read_file(dir / "back.txt") == data);
    }
}

TEST(GzipInterop, BothDirections) {
    ScratchFolder dir;
    const std::string data = sample(2 * 1024 * 1024 + 5, 7);
    write_file(dir / "data.txt", data);
    // gzip's own output carries the file name and its time in the header.
    ASSERT_EQ(run("gzip -k -9 " + shell_quote(dir / "data.txt")).status, 0);
    auto reply = call_archive("file_decompress", {{"archive_path", dir / "data.txt.gz"}, {"output_directory", dir / "back.txt"}});
    ASSERT_TRUE(reply["success"].get<bool>()) << reply;
    EXPECT_TRUE(read_file(dir / "back.txt") == data);

    reply = call_archive("file_compress", {{"input_paths", {dir / "data.txt"}}, {"output_path", dir / "ours.gz"}});
    ASSERT_TRUE(reply["success"].get<bool>()) << reply;
    auto tested = run("gzip -t " + shell_quote(dir / "ours.gz"));
    EXPECT_EQ(tested.status, 0) << tested.output;
    auto python = run_python("import gzip\nprint(len(gzip.open(" + shell_quote(dir / "ours.gz") + ").read()))");
    EXPECT_EQ(python.output, std::to_string(data.size()) + "\n");
}

}  // namespace
}  // namespace tamrik
