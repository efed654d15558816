// Unpacking the payload (gzip, the tar walk, entry paths) and parsing app-config.json.
#include <cstring>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/app_config.hpp"
#include "core/bundle_archive.hpp"
#include "core/overlay_loader.hpp"
#include "support/bundle_fixture.hpp"
#include "support/run_program.hpp"

namespace tamrik {
namespace {

using bundle_archive::AssetMap;
using bundle_archive::unpack_payload;
using bundle_writer::TarEntry;
using ::testing::ElementsAre;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// Unpacks a payload that should be sound. On a fault it records a non-fatal failure with the
// message and hands back an empty map, so the test runs on and its comparison fails too: the tests
// that call this expect at least one entry.
AssetMap unpacked(const std::string& payload) {
    auto result = unpack_payload(payload);
    if (auto* error = std::get_if<BundleError>(&result)) {
        ADD_FAILURE() << error->message();
        return {};
    }
    return std::get<AssetMap>(result);
}

// Turns either outcome into text, the fault's message or "ok", so one table can hold payloads that
// must fail beside payloads that must unpack.
std::string unpack_fault(const std::string& payload) {
    auto result = unpack_payload(payload);
    if (auto* error = std::get_if<BundleError>(&result)) return error->message();
    return "ok";
}

// A header block changed after it was made, with its checksum made right again.
std::string edited_header(std::string block, std::size_t at, std::string_view bytes) {
    // There is no bounds check: at plus the length of bytes must stay within the 512-byte block
    // the caller passes in.
    std::memcpy(block.data() + at, bytes.data(), bytes.size());
    // The tar checksum is the sum of the header's bytes with its own 8-byte field, at offset 148,
    // counted as spaces. The field must be blanked before the loop, or the old digits would go
    // into the new sum.
    std::memset(block.data() + 148, ' ', 8);
    unsigned sum = 0;
    // Read as unsigned char, so that a byte above 0x7F adds its value and not a negative number.
    for (unsigned char c : block) sum += c;
    // Six digits are enough for one block: 512 bytes of 255 sum to 130560, which is 377000 in
    // octal.
    const std::string digits = fmt::format("{:06o}", sum);
    std::memcpy(block.data() + 148, digits.data(), 6);
    // The field ends up as six digits, a zero byte here, and at 155 the space left by the memset.
    block[154] = '\0';
    return block;
}

// Fills data with zero bytes up to a whole number of 512-byte blocks, as tar needs before the next
// header. "four" gets 508 bytes. The outer remainder keeps data that is already whole, or empty,
// from gaining a block: 512 - 0 becomes 0.
std::string padded(std::string data) {
    data.append((512 - data.size() % 512) % 512, '\0');
    return data;
}

// Two 512-byte blocks of zeros, which close a tar archive.
std::string end_marker() { return std::string(1024, '\0'); }

// Rows pair the names written to the archive with the keys that come out. A leading ./ is dropped
// until none is left, but nothing is resolved beyond that: .//b.js loses its first two characters
// and stays /b.js, and a/../b/./c.js keeps its dots. Entries that normalise to the same key
// overwrite each other in archive order.
TEST(BundleArchive, EntryPaths) {
    // 158 characters, more than the 100 the header's name field holds.
    const std::string long_name = std::string(150, 'd') + "/file.js";
    struct Case {
        const char* what;
        std::vector<TarEntry> entries;
        // Key and data of the entries that must remain. The pairs go into a std::map, which keeps
        // the first of two equal keys, so a row must not list a key twice.
        std::vector<std::pair<std::string, std::string>> expected;
    } cases[] = {
        {"leading ./ goes", {{"./index.html", '0', "i"}, {"./app-config.json", '0', "c"}},
         {{"app-config.json", "c"}, {"index.html", "i"}}},
        {"back slashes become slashes", {{"assets\\img\\logo.png", '0', "png"}}, {{"assets/img/logo.png", "png"}}},
        {"./ removed again and again", {{"././a.js", '0', "a"}, {".//b.js", '0', "b"}}, {{"a.js", "a"}, {"/b.js", "b"}}},
        {"leading / and inner dots stay", {{"/abs.js", '0', "x"}, {"a/../b/./c.js", '0', "y"}},
         {{"/abs.js", "x"}, {"a/../b/./c.js", "y"}}},
        {"case stays", {{"APP-CONFIG.JSON", '0', "z"}}, {{"APP-CONFIG.JSON", "z"}}},
        {"invalid UTF-8 becomes U+FFFD", {{"caf\xe9.txt", '0', "t"}}, {{"caf\xEF\xBF\xBD.txt", "t"}}},
        {"an empty name after normalising is skipped", {{"./", '0', ""}, {"././", '0', "q"}, {"k", '0', "k"}}, {{"k", "k"}}},
        {"the later entry wins", {{"index.html", '0', "first"}, {"./index.html", '0', "second"}}, {{"index.html", "second"}}},
        {"only regular files",
         {{"css/", '5', ""}, {"css/site.css", '0', "body{}"}, {"link.css", '2', ""}, {"hard", '1', ""},
          {"chr", '3', ""}, {"blk", '4', ""}, {"fifo", '6', ""}, {"contiguous", '7', "skipped data"},
          {"old-style file", '\0', "zero type"}},
         {{"css/site.css", "body{}"}, {"old-style file", "zero type"}}},
        {"a long name through a PAX path record", {{long_name, '0', "long"}}, {{long_name, "long"}}},
        {"an empty file", {{"empty.txt", '0', ""}}, {{"empty.txt", ""}}},
        {"data of many blocks", {{"big.bin", '0', std::string(70000, 'b')}}, {{"big.bin", std::string(70000, 'b')}}},
    };
    for (const auto& c : cases) {
        using Sorted = std::map<std::string, std::string>;
        // A payload that fails to unpack gives an empty map here, so the comparison below also
        // fails and names the row.
        const auto map = unpacked(testing::payload_of(c.entries));
        // Both sides are copied into a std::map, so the order in which AssetMap iterates does not
        // matter, and an extra entry fails the row just as a lost one does.
        const Sorted expected(c.expected.begin(), c.expected.end());
        EXPECT_EQ(Sorted(map.begin(), map.end()), expected) << c.what;
    }
}

// One archive is built entry by entry and unpacked once. Order matters: a long-name or PAX entry
// describes the file entry that follows it, so moving or inserting an entry changes which file
// gets the record.
TEST(BundleArchive, PathRecordsAndTheirPrecedence) {
    // 123 characters, too long for the header's 100-byte name field.
    const std::string gnu_name = std::string(120, 'g') + ".js";
    std::string archive;
    // GNU long name (with its trailing zero) beats a PAX path, which beats the header's name.
    bundle_writer::append_entry(archive, {"././@LongLink", 'L', gnu_name + '\0'});
    // This stands between the long name and its file, so both records are pending when short.js is
    // read, and the later PAX path must not replace the GNU name.
    bundle_writer::append_entry(archive, {"PaxHeader", 'x', bundle_writer::pax_record("path", "pax.js")});
    // Neither short.js nor pax.js may show up as a key; "one" is found under gnu_name.
    bundle_writer::append_entry(archive, {"short.js", '0', "one"});
    // The records speak for the next entry only.
    bundle_writer::append_entry(archive, {"PaxHeader", 'x', bundle_writer::pax_record("path", "from-pax.js") +
                                                            bundle_writer::pax_record("mtime", "1.5")});
    // Stored as from-pax.js. The mtime record beside the path has no effect on the key or the
    // data.
    bundle_writer::append_entry(archive, {"ignored-name.js", '0', "two"});
    // Has no record before it, so a path left over from the entry above would show up here as a
    // second from-pax.js and plain.js would be lost.
    bundle_writer::append_entry(archive, {"plain.js", '0', "three"});
    // A PAX size replaces the header's size.
    bundle_writer::append_entry(archive, {"PaxHeader", 'x', bundle_writer::pax_record("size", "4")});
    // The header is made apart from its data so that it can state size 0. If the PAX size of 4
    // were ignored, the walk would take the block with "four" for the next header.
    archive += bundle_writer::tar_header("sized.js", '0', 0) + padded("four");
    // A ustar prefix and name are joined by "/".
    archive += bundle_writer::tar_header("name.js", '0', 4, "deep/prefix") + padded("five");
    // A GNU header keeps other fields where the ustar prefix would be: that area is not a path.
    archive += edited_header(edited_header(bundle_writer::tar_header("gnu.js", '0', 3), 257, std::string("ustar  \0", 8)),
                             345, "junk") + padded("six");
    // The walk also ends where the data ends, without an end marker.
    using Sorted = std::map<std::string, std::string>;
    // The archive is compressed without end_marker(), so the walk has to stop cleanly after the
    // last padded block.
    const auto map = unpacked(bundle_writer::gzip(archive));
    // ElementsAre checks order as well as content, so the pairs are listed in byte order of their
    // keys: "ggg" comes before "gnu.js".
    EXPECT_THAT(Sorted(map.begin(), map.end()),
                ElementsAre(Pair("deep/prefix/name.js", "five"), Pair("from-pax.js", "two"), Pair(gnu_name, "one"),
                            Pair("gnu.js", "six"), Pair("plain.js", "three"), Pair("sized.js", "four")));
}

// Names longer than the ustar name field and sizes beyond its 11 octal digits (8 GiB and more) go into a PAX
// header before the entry's own; Python's tarfile reads the headers back (the data is not needed for that).
TEST(BundleArchive, EntryHeadersBeyondTheUstarFields) {
    // The part after the slash alone has 154 characters, so splitting the path into a ustar prefix
    // and a name cannot make it fit the 100-byte name field.
    const std::string long_name = "deep/" + std::string(150, 'l') + ".bin";
    struct Case {
        const char* what;
        std::string name;
        std::uint64_t size;
        // Length of the result in 512-byte blocks. One is the entry's own header; three are a PAX
        // header, one block with its records, and the entry's own header. A long name and a large
        // size together still fit one block of records.
        std::size_t blocks;
    } cases[] = {
        {"a plain header", "a.js", 10, 1},
        {"the largest size of 11 octal digits", "edge.bin", 077777777777, 1},
        {"8 GiB", "large.bin", std::uint64_t{1} << 33, 3},
        {"a long name", long_name, 5, 3},
        {"both", long_name, std::uint64_t{5} << 32, 3},
    };
    for (const auto& c : cases) {
        // Adds the row's name to a failure of either expectation in this pass of the loop.
        SCOPED_TRACE(c.what);
        // Only the size is passed, never the data, so sizes of 8 GiB and 20 GiB cost nothing here.
        const std::string header = bundle_writer::entry_header(c.name, '0', c.size);
        EXPECT_EQ(header.size(), c.blocks * 512);
        testing::ScratchFolder dir;
        testing::write_file(dir / "header.tar", header);
        // Mode r| reads the file as a stream, and next() yields the first entry once its headers
        // are parsed, so the missing data is not noticed. The interpreter must exist at this path.
        auto python = testing::run_program(
            {"/usr/bin/python3", "-c",
             "import sys, tarfile\nm = tarfile.open(sys.argv[1], 'r|').next()\nprint(m.name, m.size, m.isreg())",
             dir / "header.tar"});
        // If Python raises, nothing is printed to compare, and its error text becomes the failure
        // message.
        EXPECT_EQ(python.out, c.name + " " + std::to_string(c.size) + " True\n") << python.err;
    }
}

TEST(BundleArchive, Faults) {
    const std::string good_tar = bundle_writer::tar_archive(testing::minimal_app());
    const std::string good = bundle_writer::gzip(good_tar);
    std::string bad_checksum = good_tar;
    // Byte 10 lies in the name field of the first header. Flipping its lowest bit moves the sum by
    // exactly one, so the stored checksum cannot match.
    bad_checksum[10] ^= 1;
    std::string truncated_gzip = good.substr(0, good.size() / 2);
    std::string corrupt_gzip = good;
    // The fixed gzip header takes bytes 0 to 9. These two lie behind it, so the header is still
    // accepted and the fault has to come from the compressed data.
    corrupt_gzip[12] = static_cast<char>(0xFF), corrupt_gzip[13] = static_cast<char>(0xFF);
    // States 2000 bytes of data. One row supplies only 100 of them to cut the entry short; another
    // overwrites the size field, at offset 124, with text that is not octal.
    const std::string first_header = bundle_writer::tar_header("index.html", '0', 2000);
    struct Case {
        const char* what;
        std::string payload;
        std::string expected;  // a prefix of the message
    } cases[] = {
        {"a tar that is not gzip-compressed", good_tar, "Failed to decompress payload: tar entry: invalid gzip header"},
        {"an empty gzip stream", bundle_writer::gzip(""), "ok"},
        {"a tar in two gzip members", bundle_writer::gzip(good_tar.substr(0, 700)) + bundle_writer::gzip(good_tar.substr(700)),
         "ok"},
        {"a gzip stream cut short", truncated_gzip, "Failed to decompress payload: "},
        {"damaged deflate data", corrupt_gzip, "Failed to decompress payload: tar entry: corrupt deflate stream"},
        {"a header checksum that does not match", bundle_writer::gzip(bad_checksum),
         "Failed to decompress payload: tar entry: archive header checksum mismatch"},
        {"a header cut in half", bundle_writer::gzip(good_tar.substr(0, 1024 + 100)),
         "Failed to decompress payload: tar entry: failed to read entire block"},
        {"entry data cut short", bundle_writer::gzip(first_header + std::string(100, 'x')),
         "Failed to decompress payload: read entry index.html: unexpected end of archive"},
        {"entry padding cut short", bundle_writer::gzip(bundle_writer::tar_header("a.js", '0', 10) + "0123456789"),
         "Failed to decompress payload: tar entry: unexpected end of archive"},
        {"a broken PAX record", bundle_writer::gzip(padded(bundle_writer::tar_header("p", 'x', 9) + "9 path=x") + end_marker()),
         "Failed to decompress payload: tar entry: malformed pax extension record"},
        {"a size field that is not octal", bundle_writer::gzip(edited_header(first_header, 124, "12x45") + end_marker()),
         "Failed to decompress payload: tar entry: invalid size field in the entry header"},
    };
    // Only the start is compared, so a row may leave out the part of a message that depends on
    // where the damage lies. The "ok" rows cannot pass by accident, as the fault messages begin
    // with "Failed".
    for (const auto& c : cases) EXPECT_THAT(unpack_fault(c.payload), ::testing::StartsWith(c.expected)) << c.what;
}

// Here the payload takes the whole way through load_bundle_from: a signed file on disk, the public
// key, unpacking, then the config. A fault at an earlier stage would hide the config message the
// test looks for.
TEST(BundleArchive, ConfigEntryThroughTheLoader) {
    // Gives the error message, or "ok: " and the parsed title, which shows that the config entry
    // was read and not just found.
    auto load = [](const std::vector<TarEntry>& entries) {
        testing::ScratchFolder dir;
        testing::write_file(dir / "shell", testing::signed_file(testing::payload_of(entries)));
        auto loaded = overlay_loader::load_bundle_from(dir / "shell", testing::dev_public_text());
        if (auto* error = std::get_if<BundleError>(&loaded)) return error->message();
        return std::string("ok: ") + std::get<overlay_loader::AppBundle>(loaded).config.title;
    };
    EXPECT_EQ(load({{"index.html", '0', "x"}}), "Payload missing app-config.json");
    // The config is looked up by its exact key, so an entry that differs only in case counts as
    // missing.
    EXPECT_EQ(load({{"APP-CONFIG.JSON", '0', testing::config_json()}}), "Payload missing app-config.json");
    // The leading ./ is gone before the look-up, so this entry is found as app-config.json.
    EXPECT_EQ(load({{"./app-config.json", '0', testing::config_json("Dotted")}}), "ok: Dotted");
    // The text is 13 characters long: a missing field is noticed at the closing brace, and the
    // column points there.
    EXPECT_EQ(load({{"app-config.json", '0', "{\"title\":\"t\"}"}}), "Invalid app-config.json: missing field `version` at line 1 column 13");
    // A signed payload that is a plain tar fails in the gzip header.
    testing::ScratchFolder dir;
    testing::write_file(dir / "shell", testing::signed_file(bundle_writer::tar_archive(testing::minimal_app())));
    auto loaded = overlay_loader::load_bundle_from(dir / "shell", testing::dev_public_text());
    // An ASSERT, since std::get on the next line would throw if the load had succeeded.
    ASSERT_TRUE(std::holds_alternative<BundleError>(loaded));
    EXPECT_EQ(std::get<BundleError>(loaded).message(), "Failed to decompress payload: tar entry: invalid gzip header");
}

// ---- app-config.json ------------------------------------------------------------------------------

std::string described(const std::variant<AppConfig, std::string>& parsed) {
    // Flattens both outcomes of the parser to one line, so a table row can hold a single expected
    // string for a config or an error.
    if (auto* error = std::get_if<std::string>(&parsed)) return "error: " + *error;
    const auto& c = std::get<AppConfig>(parsed);
    // The order is title, version, app_id, width, height. An app_id that is absent or null prints
    // as "none", so T|1|none|800|600 is a config with just the two required fields and the default
    // size.
    return fmt::format("{}|{}|{}|{}|{}", c.title, c.version, c.app_id ? std::to_string(*c.app_id) : "none", c.width,
                       c.height);
}

// Columns count from 1. For a value of the wrong type or range they point at its last character:
// in the row with "860" as a string, app_id's value fills columns 37 to 41, so the error says 41.
// A repeated field is reported where its second value starts. A whole document of the wrong type
// gets no position.
TEST(AppConfigParsing, Table) {
    struct Case {
        // An object, or an array with the fields in declared order, of which the last three may be
        // left out. Null is accepted for app_id but not for width. Unknown fields may repeat, yet
        // their syntax still has to be valid.
        std::string json;
        // Compared in full, unlike the archive faults above, so a change in wording, line or
        // column fails the row.
        std::string expected;
    } cases[] = {
        {R"({"title":"T","version":"1"})", "T|1|none|800|600"},
        {R"({"version":"0","title":""})", "|0|none|800|600"},
        {R"({"title":"T","version":"1","app_id":null})", "T|1|none|800|600"},
        {R"({"title":"T","version":"1","app_id":860})", "T|1|860|800|600"},
        {R"({"title":"T","version":"1","app_id":18446744073709551615})", "T|1|18446744073709551615|800|600"},
        {R"({"title":"T","version":"1","app_id":"860"})", "error: invalid type: string \"860\", expected u64 at line 1 column 41"},
        {R"({"title":"T","version":"1","app_id":860.0})", "error: invalid type: floating point `860.0`, expected u64 at line 1 column 41"},
        {R"({"title":"T","version":"1","app_id":8.6e2})", "error: invalid type: floating point `860.0`, expected u64 at line 1 column 41"},
        {R"({"title":"T","version":"1","app_id":-1})", "error: invalid value: integer `-1`, expected u64 at line 1 column 38"},
        {R"({"title":"T","version":"1","app_id":18446744073709551616})",
         "error: invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 56"},
        {R"({"title":"T","version":"1","width":0,"height":-0})", "T|1|none|0|0"},
        {R"({"title":"T","version":"1","width":4294967295,"height":1})", "T|1|none|4294967295|1"},
        {R"({"title":"T","version":"1","width":4294967296})", "error: invalid value: integer `4294967296`, expected u32 at line 1 column 45"},
        {R"({"title":"T","version":"1","width":-1})", "error: invalid value: integer `-1`, expected u32 at line 1 column 37"},
        {R"({"title":"T","version":"1","height":600.5})", "error: invalid type: floating point `600.5`, expected u32 at line 1 column 41"},
        {R"({"title":"T","version":"1","width":null})", "error: invalid type: null, expected u32 at line 1 column 39"},
        {R"({"title":5,"version":"1"})", "error: invalid type: integer `5`, expected a string at line 1 column 10"},
        {R"({"version":"1"})", "error: missing field `title` at line 1 column 15"},
        {R"({"title":"T"})", "error: missing field `version` at line 1 column 13"},
        {R"({"title":"T","version":"1","title":"U"})", "error: duplicate field `title` at line 1 column 36"},
        {R"({"title":"T","version":"1","width":1,"width":2})", "error: duplicate field `width` at line 1 column 46"},
        {R"({"title":"T","version":"1","notes":{"a":1,"a":2},"extra":"x","extra":[true]})", "T|1|none|800|600"},
        {R"({"title":"T","version":"1","extra":[1,}})", "error: expected value at line 1 column 39"},
        {R"(["T","1"])", "T|1|none|800|600"},
        {R"(["T","1",null,1024,768])", "T|1|none|1024|768"},
        {R"(["T","1",7])", "T|1|7|800|600"},
        {R"(["T","1",null,"wide"])", "error: invalid type: string \"wide\", expected u32 at line 1 column 20"},
        {"{\n  \"title\": \"T\",\n  \"version\": \"1\",\n  \"app_id\": \"860\"\n}",
         "error: invalid type: string \"860\", expected u64 at line 4 column 17"},
        {"{\n  \"title\": \"T\"\n}", "error: missing field `version` at line 3 column 1"},
        {R"(["T"])", "error: invalid length 1, expected struct AppConfig with 5 elements at line 1 column 5"},
        {R"(["T","1",null,1,2,3])", "error: invalid length 6, expected fewer elements in array at line 1 column 20"},
        {R"("T")", "error: invalid type: string \"T\", expected struct AppConfig"},
        {"5", "error: invalid type: integer `5`, expected struct AppConfig"},
        {"true", "error: invalid type: boolean `true`, expected struct AppConfig"},
        {"null", "error: invalid type: null, expected struct AppConfig"},
        {" \t\r\n{\"title\":\"T\",\"version\":\"1\"}\n ", "T|1|none|800|600"},
        {R"({"title":"T","version":"1"} {})", "error: trailing characters at line 1 column 29"},
        {"{\n  \"title\": ,\n}", "error: expected value at line 2 column 12"},
        {"\xEF\xBB\xBF{\"title\":\"T\",\"version\":\"1\"}", "error: unexpected byte-order mark at the start of the text at line 1 column 1"},
        {"{\"title\":\"caf\xE9\",\"version\":\"1\"}", "error: invalid unicode code point at line 1 column 14"},
        {"", "error: EOF while parsing a value at line 1 column 0"},
    };
    for (const auto& c : cases) EXPECT_EQ(described(parse_app_config(c.json)), c.expected) << c.json;
}

}  // namespace
}  // namespace tamrik
