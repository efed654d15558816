// Unpacking: crafted ZIP archives that must be refused or read in a given way, GZIP streams damaged in
// each place, and links inside the output folder that must never be followed.
#include <zlib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/archive/zip_format.hpp"
#include "support/archive_fixture.hpp"
#include "support/io/os_error.hpp"
#include "support/limited_child.hpp"
#include "support/zlib_fixture.hpp"

namespace tamrik {
namespace {

using namespace zip_format;
using ::testing::ElementsAre;
using namespace tamrik::testing;

// The defaults describe a well-formed stored file, and a case overrides just what it needs. Cases
// fill the fields by position, so a new field belongs at the end; one placed earlier would shift
// the values of existing cases.
struct CraftedEntry {
    std::string name;  // raw bytes as stored
    std::string data;  // the bytes stored as the entry's data
    // Only the number written in the headers. craft_zip does not compress, so an entry with
    // another method must bring data already in that form.
    std::uint16_t method = kMethodStored;
    std::uint16_t flags = 0;
    std::optional<std::uint32_t> crc;  // default: the CRC-32 of `data`
    // A Unix mode with its file type bits: 0100644 is a regular file, 0120777 a symbolic link.
    std::uint32_t mode = 0100644;
    bool bad_local_signature = false;
    std::string extra;  // central directory extra fields
    std::optional<std::uint32_t> size;  // the declared uncompressed size; default: the size of `data`
};

std::uint32_t crc_of(const std::string& data) {
    return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// A ZIP archive exactly as described, faults included.
std::string craft_zip(const std::vector<CraftedEntry>& entries) {
    // Local entries and central directory grow side by side in one pass and are joined at the end,
    // since each central header needs the offset of its local one.
    std::string archive, directory;
    for (const auto& e : entries) {
        // Must be taken before the local header is appended, as it is where that header starts.
        const std::uint32_t offset = static_cast<std::uint32_t>(archive.size());
        const std::uint32_t crc = e.crc.value_or(crc_of(e.data));
        // These fields, from the flags to the name length, have the same layout in both headers,
        // so a wrong CRC or size appears in both places alike.
        auto common = [&](std::string& out) {
            put16(out, e.flags);
            put16(out, e.method);
            put16(out, 0);
            // DOS date for 1 January 1980: year 0, month 1 in bit 5 and day 1 make 32 + 1 = 33.
            // Zero would mean month 0 and day 0.
            put16(out, 33);
            put32(out, crc);
            put32(out, static_cast<std::uint32_t>(e.data.size()));
            // The declared size may differ from the data. For a stored entry the default is right;
            // a compressed one must set it, because the default counts the compressed bytes.
            put32(out, e.size.value_or(static_cast<std::uint32_t>(e.data.size())));
            put16(out, static_cast<std::uint16_t>(e.name.size()));
        };
        // The wrong signature differs from the real one in its last bit only. The central
        // directory still describes the entry correctly, so the fault shows only to a reader that
        // checks the local header.
        put32(archive, e.bad_local_signature ? 0x04034b51 : kLocalHeaderSignature);
        put16(archive, 20);
        common(archive);
        // The local header has no extra fields, even when the entry has some: they go into the
        // central directory alone.
        put16(archive, 0);
        archive += e.name + e.data;
        put32(directory, kCentralHeaderSignature);
        // The high byte 3 names Unix as the host system, which is what gives the upper half of the
        // external attributes below their meaning as a mode.
        put16(directory, 0x031E);
        put16(directory, 20);
        common(directory);
        put16(directory, static_cast<std::uint16_t>(e.extra.size()));
        // Comment length, disk number and internal attributes follow the extra length, each zero.
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, e.mode << 16);
        put32(directory, offset);
        directory += e.name + e.extra;
    }
    // The directory starts where the local entries end, so this is read before the two strings are
    // joined.
    const auto directory_offset = static_cast<std::uint32_t>(archive.size());
    archive += directory;
    put32(archive, kEndSignature);
    put16(archive, 0);
    put16(archive, 0);
    // The count appears twice, for this disk and for the whole archive. It has 16 bits, so a list
    // may hold at most 65535 entries.
    put16(archive, static_cast<std::uint16_t>(entries.size()));
    put16(archive, static_cast<std::uint16_t>(entries.size()));
    put32(archive, static_cast<std::uint32_t>(directory.size()));
    put32(archive, directory_offset);
    // The comment length makes up the last two bytes of the archive. The end record test relies on
    // this when it patches the byte at size - 2.
    put16(archive, 0);
    return archive;
}

// The Info-ZIP Unicode Path field holding `name` for an entry whose header name is `raw`.
std::string unicode_path_field(const std::string& raw, const std::string& name) {
    std::string field;
    put16(field, kUnicodePathExtraId);
    // The length counts a version byte and a 4-byte CRC before the name, hence the 5.
    put16(field, static_cast<std::uint16_t>(5 + name.size()));
    field.push_back(1);
    // The CRC of the header name ties the field to that name. If the entry is renamed without
    // updating the field, the two no longer match and the header name counts; the stale case gets
    // this by passing another raw name.
    put32(field, crc_of(raw));
    return field + name;
}

Json decompress(const std::string& archive, const std::string& output, std::optional<std::string> type = std::nullopt) {
    Json request = {{"archive_path", archive}, {"output_directory", output}};
    // Left out of the request unless given, so the default call tests the choice by file
    // extension.
    if (type) request["compression_type"] = *type;
    return call_archive("file_decompress", request);
}

TEST(ZipExtract, CraftedArchives) {
    // Each refused name follows this prefix in quotes, exactly as it is stored in the archive.
    const std::string outside = "ZIP decompression failed: the archive has an entry that points outside the output folder: ";
    struct Case {
        const char* what;
        std::vector<CraftedEntry> entries;
        std::string error;                // empty: success
        std::vector<std::string> listed;  // relative to the output folder, on success
        bool output_made;                 // whether the output folder exists afterwards
    } cases[] = {
        {"encrypted flag", {{"a.txt", "a"}, {"b.txt", "b", kMethodStored, kFlagEncrypted}},
         "ZIP decompression failed: unsupported Zip archive: Password required to decrypt file", {}, false},
        {"unknown method", {{"a.txt", "a", 12}},
         "ZIP decompression failed: unsupported Zip archive: Compression method not supported", {}, false},
        {"bad local header", {{"a.txt", "a"}, {"b.txt", "b", kMethodStored, 0, std::nullopt, 0100644, true}},
         "ZIP decompression failed: invalid Zip archive: Invalid local file header", {}, false},
        {"crc mismatch", {{"a.txt", "abc", kMethodStored, 0, 1234}}, "ZIP decompression failed: Invalid checksum", {}, true},
        {"corrupt deflate data", {{"a.txt", "\xff\xff\xff\xff", kMethodDeflate}},
         "ZIP decompression failed: corrupt deflate stream", {}, true},
        {"parent at the start", {{"../x", "x"}}, outside + "\"../x\"", {}, false},
        {"climbing out", {{"ok.txt", "ok"}, {"a/../../x", "x"}}, outside + "\"a/../../x\"", {}, false},
        {"leading slash", {{"/etc/x", "x"}}, outside + "\"/etc/x\"", {}, false},
        {"NUL byte", {{"ok.txt", "ok"}, {std::string("a\0b", 3), "x"}},
         "ZIP decompression failed: the archive has an entry whose name holds a zero byte: \"" + std::string("a\0b", 3) + "\"",
         {}, false},
        {"parent inside", {{"a/../x", "x"}}, "", {"a/../x"}, true},
        {"backslash is a character", {{"..\\x", "x"}}, "", {"..\\x"}, true},
        {"code page 437", {{"caf\x82 \x9c.txt", "x"}}, "", {"café £.txt"}, true},
        {"Unicode Path field", {{"cafe.txt", "x", kMethodStored, 0, std::nullopt, 0100644, false,
                                 unicode_path_field("cafe.txt", "café.txt")}}, "", {"café.txt"}, true},
        {"stale Unicode Path field", {{"cafe.txt", "x", kMethodStored, 0, std::nullopt, 0100644, false,
                                       unicode_path_field("renamed.txt", "café.txt")}}, "", {"cafe.txt"}, true},
        {"UTF-8 flag", {{"caf\xc3\xa9.txt", "x", kMethodStored, kFlagUtf8}}, "", {"café.txt"}, true},
        {"folders only", {{"d/", ""}, {"d/e/", ""}}, "", {}, true},
        {"no entries", {}, "", {}, true},
        {"folder entry and file", {{"docs/", ""}, {"docs/a.txt", "a"}}, "", {"docs/a.txt"}, true},
        {"file without its folder entry", {{"sub/b.txt", "b"}}, "", {"sub/b.txt"}, true},
        {"same name twice", {{"x.txt", "first"}, {"x.txt", "second"}}, "", {"x.txt", "x.txt"}, true},
        {"link entry", {{"link", "target/file", kMethodStored, 0, std::nullopt, 0120777}}, "", {"link"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder dir;
        write_file(dir / "a.zip", craft_zip(c.entries));
        const std::string out = dir / "out";
        auto reply = decompress(dir / "a.zip", out);
        if (c.error.empty()) {
            ASSERT_TRUE(reply["success"].get<bool>()) << reply;
            Json listed = Json::array();
            // The expected paths are joined without tidying: "a/../x" is reported in that form, a
            // name stored twice is listed twice, and folder entries are not listed.
            for (const auto& name : c.listed) listed.push_back(out + "/" + name);
            EXPECT_EQ(reply["data"], listed);
        } else {
            // The reply is compared with the full message, so the wording is part of what callers
            // may rely on.
            EXPECT_EQ(error_of(reply), c.error);
        }
        // This tells two kinds of failure apart. Bad names, flags, methods and local headers are
        // found before anything is created, even when a good entry comes first. A wrong checksum
        // or corrupt data shows only while the entry is being unpacked, when the folder already
        // exists.
        EXPECT_EQ(exists(out), c.output_made);
    }
}

TEST(ZipExtract, WhatTheEntriesBecomeOnDisk) {
    ScratchFolder dir;
    write_file(dir / "a.zip", craft_zip({{"d/", ""},
                                         {"a/../x", "through a/.."},
                                         {"same", "first"},
                                         {"same", "second"},
                                         {"link", "target/file", kMethodStored, 0, std::nullopt, 0120777}}));
    // Neither deep nor deep/out exists yet, so the call has to create the whole chain.
    auto reply = decompress(dir / "a.zip", dir / "deep/out");
    ASSERT_TRUE(reply["success"].get<bool>()) << reply;
    EXPECT_TRUE(std::filesystem::is_directory(dir / "deep/out/d"));
    // The name a/../x passes through a, so that folder is made although no file stays in it; the
    // file itself lands one level up.
    EXPECT_TRUE(std::filesystem::is_directory(dir / "deep/out/a"));
    EXPECT_EQ(read_file(dir / "deep/out/x"), "through a/..");
    // Entries are written in archive order, so the later of two with the same name wins.
    EXPECT_EQ(read_file(dir / "deep/out/same"), "second");
    // symlink_status looks at the path itself. A plain status call would follow a real link and
    // could hide that one had been made. The entry becomes an ordinary file holding the link's
    // target as text.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(dir / "deep/out/link")));
    EXPECT_EQ(read_file(dir / "deep/out/link"), "target/file");
}

TEST(ZipExtract, ExistingFilesAndFolders) {
    ScratchFolder dir;
    write_file(dir / "a.zip", craft_zip({{"f.txt", "new"}}));
    // The old content is longer than the new, so a write that failed to shorten the file would
    // leave a visible tail.
    write_file(dir / "out/f.txt", "old and longer");
    ASSERT_TRUE(decompress(dir / "a.zip", dir / "out")["success"].get<bool>());
    EXPECT_EQ(read_file(dir / "out/f.txt"), "new");

    // A failure of the system names the entry being written.
    std::filesystem::create_directories(dir / "busy/f.txt");
    // A folder stands where the entry's file belongs, and it must not be replaced.
    EXPECT_EQ(error_of(decompress(dir / "a.zip", dir / "busy")),
              "ZIP decompression failed: cannot write the entry \"f.txt\": " + os_error_text(EISDIR));
    // The archive contradicts itself: its first entry makes f.txt a file and the second needs it
    // to be a folder. The folder step fails, so the error is EEXIST and names the second entry.
    write_file(dir / "b.zip", craft_zip({{"f.txt", "a file"}, {"f.txt/inner.txt", "below a file"}}));
    EXPECT_EQ(error_of(decompress(dir / "b.zip", dir / "o1")),
              "ZIP decompression failed: cannot write the entry \"f.txt/inner.txt\": " + os_error_text(EEXIST));
    // The same clash reached through a folder entry, whose name is quoted with its final slash.
    write_file(dir / "c.zip", craft_zip({{"g", "a file"}, {"g/sub/", ""}}));
    EXPECT_EQ(error_of(decompress(dir / "c.zip", dir / "o4")),
              "ZIP decompression failed: cannot write the entry \"g/sub/\": " + os_error_text(EEXIST));
    write_file(dir / "not-a-zip.zip", "plain text, no end record");
    EXPECT_EQ(error_of(decompress(dir / "not-a-zip.zip", dir / "o2")),
              "ZIP decompression failed: invalid Zip archive: Could not find EOCD");
    // The archive cannot be opened, so no entry is known and the message holds only the system's
    // text.
    EXPECT_EQ(error_of(decompress(dir / "missing.zip", dir / "o3")), "ZIP decompression failed: " + os_error_text(ENOENT));
}

// The names Python's zipfile reads from a file, one a line; its error's type when it refuses the file.
std::string python_names(const std::string& archive) {
    // The shell quoting doubles as a Python string literal here, which works as long as the path
    // has no single quote. An exception is printed as its type name, so a refusal can be compared
    // in the same way as a list of names.
    return run_python("import zipfile\ntry:\n    print('\\n'.join(zipfile.ZipFile(" + shell_quote(archive) +
                      ").namelist()))\nexcept Exception as e:\n    print(type(e).__name__)")
        .output;
}

// Which end record is read: the last one in the file, whose offsets also tell how many bytes were put in
// front of the archive. One whose comment would run past the end of the file is refused, not passed over
// for an earlier record, which would give other contents than the peers read.
TEST(ZipExtract, EndRecords) {
    const std::string first = craft_zip({{"first.txt", "first"}});
    const std::string second = craft_zip({{"second.txt", "second"}});
    std::string overlong = second;
    // This is the low byte of the comment length. Nothing follows the record, so the 40 bytes it
    // promises lie past the end of the file.
    overlong[overlong.size() - 2] = 40;  // a comment of 40 bytes, none there
    std::string commented = first;
    // 9 is the length of the text appended next; the two must be changed together.
    commented[commented.size() - 2] = 9;
    commented += "a comment";
    struct Case {
        const char* what;
        std::string file;
        std::string peer;   // Python's reading
        std::string error;  // empty: success
    } cases[] = {
        {"a comment", commented, "first.txt\n", ""},
        {"bytes in front", "#!/bin/sh\nexit 0\n" + first, "first.txt\n", ""},
        {"two archives joined", first + second, "second.txt\n", ""},
        {"the last end record's comment runs past the file", first + overlong, "second.txt\n",
         "ZIP decompression failed: invalid Zip archive: the end of central directory record claims a comment longer "
         "than the rest of the file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder dir;
        write_file(dir / "a.zip", c.file);
        // Checked first, so the expectation about the peer is itself tested and not only assumed.
        EXPECT_EQ(python_names(dir / "a.zip"), c.peer);
        auto reply = decompress(dir / "a.zip", dir / "out");
        // In the overlong case Python still reads second.txt, while the call must refuse the file
        // and not fall back to first.txt from the earlier record.
        if (!c.error.empty()) {
            EXPECT_EQ(error_of(reply), c.error);
            EXPECT_FALSE(exists(dir / "out"));
            continue;
        }
        ASSERT_TRUE(reply["success"].get<bool>()) << reply;
        // With one entry per archive, the peer's output minus its line break is the expected file
        // name. An archive with more entries would need another comparison.
        EXPECT_EQ(reply["data"], Json::array({dir / ("out/" + c.peer.substr(0, c.peer.size() - 1))}));
    }
}

// A link inside the output folder, there before the call, must not carry any entry outside.
TEST(ZipExtract, NeverFollowsALinkInTheOutputFolder) {
    ScratchFolder dir;
    // The file lies beside the output folder and can be reached from it only through the two links
    // made below.
    write_file(dir / "outside/victim.txt", "untouched");
    std::filesystem::create_directories(dir / "out");
    std::filesystem::create_directory_symlink(dir.path() / "outside", dir / "out/esc");
    std::filesystem::create_symlink(dir.path() / "outside/victim.txt", dir / "out/file-link");
    const std::string refused = "ZIP decompression failed: the archive has an entry that points outside the output folder: ";
    struct Case {
        // The names go through the folder link to a new file, to an existing one, to the link
        // itself as a folder and to a folder below it, or end on the file link. The last reaches
        // the link by way of "..", so checking the name's text alone would not catch it.
        std::string name;
    } cases[] = {{"esc/new.txt"}, {"esc/victim.txt"}, {"file-link"}, {"esc/"}, {"esc/sub/"}, {"ok/../esc/x.txt"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A name ending in a slash is a folder entry and therefore gets no data. The good first
        // entry shows that the refusal does not depend on the bad one coming first.
        write_file(dir / "a.zip", craft_zip({{"first.txt", "1"}, {c.name, c.name.back() == '/' ? "" : "payload"}}));
        // The output folder and its links are shared by all rounds, so a round that replaced a
        // link would also spoil the ones after it.
        EXPECT_EQ(error_of(decompress(dir / "a.zip", dir / "out")), refused + "\"" + c.name + "\"");
        EXPECT_EQ(read_file(dir / "outside/victim.txt"), "untouched");
        std::vector<std::string> left;
        // Listing the target folder also catches new files and folders, which the check of the
        // victim's content would miss.
        for (const auto& item : std::filesystem::directory_iterator(dir / "outside")) left.push_back(item.path().string());
        EXPECT_THAT(left, ElementsAre(dir / "outside/victim.txt"));
    }
}

TEST(ZipExtract, TypeFromTheRequestOrTheExtension) {
    ScratchFolder dir;
    write_file(dir / "A.ZIP", craft_zip({{"a.txt", "a"}}));
    // The extension is matched without regard to case.
    EXPECT_TRUE(decompress(dir / "A.ZIP", dir / "out")["success"].get<bool>());
    // A given type takes precedence over the extension, and the message shows it in lower case.
    EXPECT_EQ(error_of(decompress(dir / "A.ZIP", dir / "out", "GZ")), "Unsupported compression type: gz");
    // Without a .zip extension the file is read as GZIP.
    write_file(dir / "a.tgz", craft_zip({{"a.txt", "a"}}));
    // A ZIP file starts with "PK" and not with the GZIP magic, so it fails at the header.
    EXPECT_EQ(error_of(decompress(dir / "a.tgz", dir / "a.out")), "GZIP decompression failed: invalid gzip header");
}

// Adding 16 to the window bits makes zlib write a GZIP header and trailer around the data.
std::string gzip_member(const std::string& data) { return zlib_deflate(data, 16 + MAX_WBITS, Z_DEFAULT_STRATEGY, 6); }

// What gzip -dc makes of a file: the data it writes, and whether it failed (status 1; 2 is a warning, such
// as for trailing garbage).
struct PeerGunzip {
    std::string data;
    bool failed;
};

PeerGunzip peer_gunzip(const std::string& file) {
    const std::string out = file + ".peer";
    // gzip writes what it can before it meets damage, so the output file may hold partial data.
    // Its messages are dropped, as only the status and the data matter.
    const auto ran = run("{ gzip -dc " + shell_quote(file) + " 2>/dev/null; } > " + shell_quote(out));
    // Status 2 must not count as a failure: gzip returns it for trailing garbage, which the call
    // under test also accepts.
    PeerGunzip peer{read_file(out), ran.status == 1};
    std::filesystem::remove(out);
    return peer;
}

TEST(GzipExtract, DamagedStreamsAndSeveralMembers) {
    std::string data;
    for (int i = 0; i < 100000; ++i) data += std::to_string(i * 31 % 977) + "\n";
    const std::string member = gzip_member(data);
    // The trailer is 8 bytes, the CRC and then the length, each 4 bytes with the low byte first.
    // Offset size - 8 is thus the first CRC byte.
    std::string wrong_crc = member;
    wrong_crc[wrong_crc.size() - 8] ^= 0x5A;
    std::string wrong_length = member;
    // The last byte is the top byte of the length, so the flipped bit puts the length off by
    // 16777216 while the CRC stays right.
    wrong_length[wrong_length.size() - 1] ^= 0x01;
    std::string corrupt = member;
    // The header takes 10 bytes, so the deflate data starts here. The low three bits of 0xFF
    // announce a last block of type 3, which deflate reserves, so decoding fails at once.
    corrupt[10] = '\xff';
    corrupt[11] = '\xff';
    const std::string second = gzip_member("second member");
    std::string second_wrong_crc = second;
    second_wrong_crc[second_wrong_crc.size() - 8] ^= 0x5A;
    std::string empty_members;
    // Each of these is complete, with a header, an empty block and a trailer. A reader must go on
    // past members that yield no output, and must do so 100000 times before it reaches the last
    // text.
    for (int i = 0; i < 100000; ++i) empty_members += gzip_member("");
    struct Case {
        // What follows a whole member decides its fate: bytes without the magic, such as text or
        // zeros, are ignored, but once the two magic bytes are there, a cut header or another
        // method is an error for the whole file.
        const char* what;
        std::string file;
        std::string error;   // empty: success
        std::string output;  // on success
    } cases[] = {
        {"whole", member, "", data},
        {"two members", member + second, "", data + "second member"},
        {"many empty members between", member + empty_members + second, "", data + "second member"},
        {"trailing garbage", member + "not gzip", "", data},
        {"trailing zeros", member + std::string(512, '\0'), "", data},
        {"cut in the data", member.substr(0, member.size() / 2), "incomplete deflate stream", ""},
        {"cut in the trailer", member.substr(0, member.size() - 3), "unexpected end of file", ""},
        {"trailer missing", member.substr(0, member.size() - 8), "unexpected end of file", ""},
        {"wrong CRC", wrong_crc, "corrupt gzip stream does not have a matching checksum", ""},
        {"wrong length", wrong_length, "corrupt gzip stream does not have a matching checksum", ""},
        {"bad magic", "\x1f\x8c" + member.substr(2), "invalid gzip header", ""},
        {"empty file", "", "invalid gzip header", ""},
        {"not deflate", corrupt, "corrupt deflate stream", ""},
        {"second member's CRC wrong", member + second_wrong_crc, "corrupt gzip stream does not have a matching checksum", ""},
        {"second member cut in its trailer", member + second.substr(0, second.size() - 3), "unexpected end of file", ""},
        {"second member's header cut", member + second.substr(0, 5), "invalid gzip header", ""},
        {"second member of another method", member + "\x1f\x8b\x07" + second.substr(3), "invalid gzip header", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder dir;
        write_file(dir / "in.gz", c.file);
        const PeerGunzip peer = peer_gunzip(dir / "in.gz");
        // Each case is also put to gzip, so an expectation that departs from its verdict fails
        // here even if the call agrees with the table.
        EXPECT_EQ(peer.failed, !c.error.empty()) << "the peer's verdict";
        auto reply = decompress(dir / "in.gz", dir / "out.txt");
        if (c.error.empty()) {
            ASSERT_TRUE(reply["success"].get<bool>()) << reply;
            EXPECT_EQ(reply["data"], Json::array({dir / "out.txt"}));
            // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both texts on a mismatch,
            // and these run to hundreds of thousands of bytes.
            EXPECT_TRUE(read_file(dir / "out.txt") == c.output);
            EXPECT_TRUE(peer.data == c.output);
            continue;
        }
        EXPECT_EQ(error_of(reply), "GZIP decompression failed: " + c.error);
        // A damaged stream leaves no output: a partial file would pass for the whole.
        EXPECT_FALSE(exists(dir / "out.txt"));
        EXPECT_FALSE(exists(dir / "out.txt.part"));
    }
}

TEST(GzipExtract, OutputPathThatIsAFolder) {
    ScratchFolder dir;
    write_file(dir / "in.gz", gzip_member("x"));
    std::filesystem::create_directories(dir / "folder");
    // The system's error is passed on without a word about entries, as a GZIP file has none.
    EXPECT_EQ(error_of(decompress(dir / "in.gz", dir / "folder")), "GZIP decompression failed: " + os_error_text(EISDIR));
    // The folder must also be free of any temporary file.
    EXPECT_TRUE(std::filesystem::is_empty(dir / "folder"));
    EXPECT_EQ(error_of(decompress(dir / "missing.gz", dir / "o")), "GZIP decompression failed: " + os_error_text(ENOENT));
    EXPECT_FALSE(exists(dir / "o"));
}

// ---- hostile and unlucky archives ----------------------------------------------------------------

std::string raw_deflate(const std::string& data, int strategy = Z_DEFAULT_STRATEGY) {
    // Negative window bits give bare deflate data without header or checksum, the form in which a
    // ZIP entry holds it.
    return zlib_deflate(data, -MAX_WBITS, strategy);
}

CraftedEntry deflated_entry(const std::string& name, const std::string& data, int strategy = Z_DEFAULT_STRATEGY) {
    CraftedEntry entry{name, raw_deflate(data, strategy), kMethodDeflate};
    // CRC and size must describe the data before compression. The defaults in CraftedEntry would
    // be taken from the compressed bytes and be wrong here.
    entry.crc = crc_of(data);
    entry.size = static_cast<std::uint32_t>(data.size());
    return entry;
}

// The files below a folder as "relative-path size" lines, sorted; what a child run prints after its reply.
std::string listing_command(const std::string& folder) {
    // find gives no fixed order, so the lines are sorted to allow a comparison as one text. %P
    // leaves out the folder itself, and only regular files are listed.
    return "find " + shell_quote(folder) + " -type f -printf '%P %s\\n' | sort";
}

Json limited_reply(const LimitedRun& run) {
    // The first line of the output is the reply, and the listing comes after it. If it cannot be
    // parsed, as when the child died early, the raw output is kept in the JSON so that the failure
    // message can show it.
    json::ParseError error;
    auto parsed = json::parse(first_line(run.out), &error);
    return parsed ? *parsed : Json{{"unreadable", run.out}};
}

std::string decompress_payload(const std::string& archive, const std::string& output) {
    // The child takes its payload as text, with the request object under its own key.
    return json::write(Json{{"request", {{"archive_path", archive}, {"output_directory", output}}}});
}

// The text of a write that met the disk limit: a full tmpfs, or the file-size limit where none could be
// mounted.
std::string disk_full_text(const LimitedRun& run) { return os_error_text(run.on_tmpfs ? ENOSPC : EFBIG); }

// Entries whose inflated data outlasts the compressed bytes: the last output of such an entry comes
// after zlib has taken its last input byte (seen with fixed Huffman codes).
TEST(ZipExtract, DeflateEntriesWhoseOutputOutlastsTheirInput) {
    for (std::size_t size : {24577u, 24584u, 32774u, 100000u}) {
        SCOPED_TRACE(size);
        std::string data(size, 'a');
        // A "b" at every seventh place gives a pattern that repeats every 7 bytes. It compresses
        // into long matches, so a few input bits stand for many output bytes, and much output can
        // still be pending when the input is used up.
        for (std::size_t i = 0; i < size; i += 7) data[i] = 'b';
        ScratchFolder dir;
        write_file(dir / "a.zip", craft_zip({deflated_entry("fixed.txt", data, Z_FIXED), deflated_entry("dynamic.txt", data)}));
        // unzip -t unpacks and checks the CRCs, which rules out a badly built archive as the
        // reason for a failure below.
        EXPECT_EQ(run("unzip -tq " + shell_quote(dir / "a.zip")).status, 0) << "the peer must accept the archive";
        auto reply = decompress(dir / "a.zip", dir / "out");
        ASSERT_TRUE(reply["success"].get<bool>()) << reply;
        // Reading that stopped with the last input byte would give a shorter file here. The other
        // entry repeats the check with zlib's default choice of codes.
        EXPECT_TRUE(read_file(dir / "out/fixed.txt") == data);
        EXPECT_TRUE(read_file(dir / "out/dynamic.txt") == data);
    }
}

// One local entry that every central entry points at: N names, one stored copy of the data.
std::string entries_sharing_one_local(const CraftedEntry& shared, int count) {
    std::string archive, directory;
    // The name is a parameter because the local header and each central one carry different names;
    // the rest is the same for all.
    auto common = [&](std::string& out, const std::string& name) {
        put16(out, 0);
        put16(out, shared.method);
        put16(out, 0);
        put16(out, 33);
        // Read without a check, so the shared entry must have its CRC and size set, as
        // deflated_entry does.
        put32(out, *shared.crc);
        put32(out, static_cast<std::uint32_t>(shared.data.size()));
        put32(out, *shared.size);
        put16(out, static_cast<std::uint16_t>(name.size()));
    };
    put32(archive, kLocalHeaderSignature);
    put16(archive, 20);
    common(archive, shared.name);
    put16(archive, 0);
    archive += shared.name + shared.data;
    for (int i = 0; i < count; ++i) {
        const std::string name = "copy-" + std::to_string(i);
        put32(directory, kCentralHeaderSignature);
        put16(directory, 0x031E);
        put16(directory, 20);
        common(directory, name);
        // Extra length, comment length, disk number and internal attributes, 16 bits each.
        for (int zero = 0; zero < 4; ++zero) put16(directory, 0);
        put32(directory, 0100644u << 16);
        // Offset 0 for every entry: the one local header opens the archive. This is what makes the
        // entries overlap.
        put32(directory, 0);
        directory += name;
    }
    const auto directory_offset = static_cast<std::uint32_t>(archive.size());
    archive += directory;
    put32(archive, kEndSignature);
    // One 32-bit zero covers the two 16-bit disk numbers.
    put32(archive, 0);
    put16(archive, static_cast<std::uint16_t>(count));
    put16(archive, static_cast<std::uint16_t>(count));
    put32(archive, static_cast<std::uint32_t>(directory.size()));
    put32(archive, directory_offset);
    put16(archive, 0);
    return archive;
}

// Bombs run in a child held to a 16 MiB disk and 2 GiB of memory: a fault would fill the disk, not the
// machine, and show as the disk's error in place of the archive's.
TEST(ZipExtract, BombsAreRefusedAndLeaveNothingBehind) {
    const std::string zeros(64 << 20, '\0');
    CraftedEntry liar = deflated_entry("small.bin", zeros);
    liar.size = 1024;  // declares 1 KiB, inflates to 64 MiB
    // The checksum fits the first 1024 bytes. A reader that stopped at the declared size would
    // find it correct and report success, so the surplus data itself has to be noticed.
    liar.crc = crc_of(zeros.substr(0, 1024));
    // Forty names for 4 MiB each would unpack to 160 MiB from a single stored copy.
    CraftedEntry shared = deflated_entry("shared.bin", std::string(4 << 20, '\0'));
    struct Case {
        const char* what;
        std::string archive;
        std::string error;
        std::string left;  // the files on the disk afterwards
    } cases[] = {
        {"entry larger than declared", craft_zip({{"first.txt", "kept"}, liar}),
         "ZIP decompression failed: invalid Zip archive: the entry \"small.bin\" holds more data than its declared size",
         "out/first.txt 4\n"},
        {"central entries sharing a local one", entries_sharing_one_local(shared, 40),
         "ZIP decompression failed: invalid Zip archive: the entries \"copy-0\" and \"copy-1\" overlap", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder dir;
        std::filesystem::create_directories(dir / "disk");
        write_file(dir / "bomb.zip", c.archive);
        const std::string out = dir / "disk/out";
        // The output lies on the limited disk, the archive beside it. The listing command belongs
        // to the same run, so its lines follow the reply in the output.
        auto ran = run_command_limited({.disk_folder = dir / "disk"}, "file_decompress",
                                       decompress_payload(dir / "bomb.zip", out), listing_command(dir / "disk"));
        // A child ended by a signal has no usable reply, so the signal is reported first.
        ASSERT_TRUE(ran.exited) << "signal " << ran.signal;
        EXPECT_EQ(error_of(limited_reply(ran)), c.error);
        // The oversized entry is found while it is unpacked, so first.txt stays and the partial
        // small.bin is gone. The overlap is found before anything is written, so nothing is left.
        EXPECT_EQ(after_first_line(ran.out), c.left);
    }
}

// A disk that fills during extraction ends it with the disk's error; the file being written goes, the
// files written before it stay.
TEST(ZipExtract, FullDiskLeavesNoPartialFile) {
    ScratchFolder dir;
    std::filesystem::create_directories(dir / "disk");
    // The first entry fits easily. The second is small in the archive but unpacks to 32 MiB, twice
    // what the disk holds, so the write fails partway through it.
    write_file(dir / "a.zip", craft_zip({{"small.txt", std::string(1000, 's')},
                                         deflated_entry("big.bin", std::string(32 << 20, 'x'))}));
    auto ran = run_command_limited({.disk_folder = dir / "disk"}, "file_decompress",
                                   decompress_payload(dir / "a.zip", dir / "disk/out"), listing_command(dir / "disk"));
    ASSERT_TRUE(ran.exited) << "signal " << ran.signal;
    EXPECT_EQ(error_of(limited_reply(ran)), "ZIP decompression failed: cannot write the entry \"big.bin\": " + disk_full_text(ran));
    // Only the finished file remains, at its full 1000 bytes; big.bin does not appear, not even in
    // part.
    EXPECT_EQ(after_first_line(ran.out), "out/small.txt 1000\n");
}

TEST(GzipExtract, FullDiskLeavesNoPartialFile) {
    ScratchFolder dir;
    std::filesystem::create_directories(dir / "disk");
    write_file(dir / "big.gz", gzip_member(std::string(32 << 20, 'x')));
    auto ran = run_command_limited({.disk_folder = dir / "disk"}, "file_decompress",
                                   decompress_payload(dir / "big.gz", dir / "disk/big"), listing_command(dir / "disk"));
    ASSERT_TRUE(ran.exited) << "signal " << ran.signal;
    EXPECT_EQ(error_of(limited_reply(ran)), "GZIP decompression failed: " + disk_full_text(ran));
    // A GZIP file has a single output, so a full disk leaves no file at all, neither under the
    // final name nor under a temporary one.
    EXPECT_EQ(after_first_line(ran.out), "");
}

// The output is written aside and moved into place when complete: a failure never touches what was
// there, and the archive itself is never its own output.
TEST(GzipExtract, OutputIsReplacedOnlyWhenComplete) {
    ScratchFolder dir;
    const std::string member = gzip_member("the decompressed text");
    write_file(dir / "in.gz", member);
    const std::string same = "GZIP decompression failed: the output path is the archive itself; nothing was written";
    // The same path is the simplest form. The symbolic and the hard link below reach the same file
    // under other names, so comparing path texts would not be enough.
    EXPECT_EQ(error_of(decompress(dir / "in.gz", dir / "in.gz")), same);
    std::filesystem::create_symlink(dir / "in.gz", dir / "link-to-in");
    EXPECT_EQ(error_of(decompress(dir / "in.gz", dir / "link-to-in")), same);
    // A hard link has no target to resolve: only the file's identity shows that it is the archive.
    std::filesystem::create_hard_link(dir / "in.gz", dir / "hard-link");
    EXPECT_EQ(error_of(decompress(dir / "in.gz", dir / "hard-link")), same);
    EXPECT_TRUE(read_file(dir / "in.gz") == member);

    // Without its last three bytes the whole text still unpacks and only the trailer is short. The
    // failure thus comes after all the data has been written, the latest point at which the old
    // file could be lost.
    write_file(dir / "cut.gz", member.substr(0, member.size() - 3));
    write_file(dir / "precious.txt", "kept as it was");
    EXPECT_EQ(error_of(decompress(dir / "cut.gz", dir / "precious.txt")), "GZIP decompression failed: unexpected end of file");
    EXPECT_EQ(read_file(dir / "precious.txt"), "kept as it was");
    EXPECT_FALSE(exists(dir / "precious.txt.part"));

    // The counterpart to the failure above: with a whole stream the same existing file is
    // replaced.
    ASSERT_TRUE(decompress(dir / "in.gz", dir / "precious.txt")["success"].get<bool>());
    EXPECT_EQ(read_file(dir / "precious.txt"), "the decompressed text");
    EXPECT_FALSE(exists(dir / "precious.txt.part"));
}

// A header checksum (FHCRC) is checked as gzip -t checks it.
TEST(GzipExtract, HeaderChecksum) {
    const std::string member = gzip_member("guarded header");
    // The fixed part of the header, which is all of it here, as zlib adds no name or other
    // optional field.
    std::string header = member.substr(0, 10);
    // Byte 3 holds the flags, and bit 0x02 announces the header checksum. It must be set before
    // the CRC is taken, since the checksum covers the flags too.
    header[3] = static_cast<char>(header[3] | 0x02);
    const auto crc = crc_of(header);
    std::string good = header;
    // The field holds the low 16 bits of the CRC-32, low byte first, directly after the 10 header
    // bytes.
    good.push_back(static_cast<char>(crc & 0xFF));
    good.push_back(static_cast<char>((crc >> 8) & 0xFF));
    std::string bad = good;
    // Damages the checksum alone, so header fields, data and trailer are still right and nothing
    // else can cause the refusal.
    bad[10] = static_cast<char>(bad[10] ^ 0x01);
    struct Case {
        const char* what;
        // The rest of the member is reused as it is, because its trailer covers only the data and
        // not the header.
        std::string file;
        bool accepted;
    } cases[] = {{"matching", good + member.substr(10), true}, {"wrong", bad + member.substr(10), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder dir;
        write_file(dir / "in.gz", c.file);
        EXPECT_EQ(run("gzip -tq " + shell_quote(dir / "in.gz")).status == 0, c.accepted) << "the peer's verdict";
        auto reply = decompress(dir / "in.gz", dir / "out.txt");
        if (c.accepted) {
            ASSERT_TRUE(reply["success"].get<bool>()) << reply;
            EXPECT_EQ(read_file(dir / "out.txt"), "guarded header");
        } else {
            EXPECT_EQ(error_of(reply), "GZIP decompression failed: invalid gzip header");
            EXPECT_FALSE(exists(dir / "out.txt"));
        }
    }
}

// Archives that are no files at all: a pipe would block the call for ever, a device never ends.
TEST(ArchiveExtract, RefusesPipesAndDevices) {
    ScratchFolder dir;
    // Nobody ever opens these pipes for writing, so a plain open for reading would wait without
    // end.
    ASSERT_EQ(::mkfifo((dir / "pipe.zip").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "pipe.gz").c_str(), 0600), 0);
    struct Case {
        // /dev/zero has no .zip extension and is therefore taken as GZIP. The kind of file has to
        // be checked before the header, or the error would be a bad header.
        std::string archive;
        std::string output;
        std::string error;
    } cases[] = {
        {dir / "pipe.zip", dir / "out", "ZIP decompression failed: not a regular file: a named pipe (FIFO) is never read"},
        {dir / "pipe.gz", dir / "out.txt", "GZIP decompression failed: not a regular file: a named pipe (FIFO) is never read"},
        {"/dev/zero", dir / "zero.txt", "GZIP decompression failed: not a regular file: a character device is never read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        // Run in a child with a deadline, so a call that blocks fails this test and does not hang
        // the whole run.
        auto ran = run_command_limited({.deadline_seconds = 20}, "file_decompress", decompress_payload(c.archive, c.output));
        ASSERT_TRUE(ran.exited) << "the call did not end (signal " << ran.signal << ")";
        EXPECT_EQ(error_of(limited_reply(ran)), c.error);
        // The refusal must come before any output is made, so neither folder nor file may exist.
        EXPECT_FALSE(exists(c.output));
    }
}

}  // namespace
}  // namespace tamrik
