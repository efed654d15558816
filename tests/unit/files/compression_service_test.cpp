// Packing: type resolution, entry naming and order, duplicates, skipped items, times, the temporary
// file, and the items that must never be read or walked (pipes, devices, link cycles).
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <utime.h>

#include <ctime>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "files/compression_service.hpp"
#include "support/archive_fixture.hpp"
#include "support/io/os_error.hpp"
#include "support/io/unique_fd.hpp"

namespace tamrik {
namespace {

using compression_service::resolve_compression_type;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace tamrik::testing;

// Entry names in archive order, as Python's zipfile reads them.
std::vector<std::string> entry_names(const std::string& archive) {
    // The quoted path is pasted into Python source, so what shell_quote returns must also read as
    // a Python string literal. infolist() keeps the order of the archive's directory, which lets
    // callers compare sequences instead of sets.
    auto listed = run_python("import zipfile\nfor i in zipfile.ZipFile(" + shell_quote(archive) +
                             ").infolist(): print(i.filename)");
    std::vector<std::string> names;
    std::istringstream lines(listed.output);
    // One printed line becomes one name, so an entry name holding a line break would come back as
    // two. If Python cannot open the archive, its output does not match the expected names and the
    // caller's comparison fails.
    for (std::string line; std::getline(lines, line);) names.push_back(line);
    return names;
}

// Builds the value expected in the reply's `skipped` field. JSON arrays compare element by
// element, so callers must list the items in the order in which the service reports them.
Json skipped(std::initializer_list<std::pair<std::string, std::string>> items) {
    Json out = Json::array();
    for (const auto& [path, error] : items) out.push_back({{"path", path}, {"error", error}});
    return out;
}

// Optional arguments that are not given are left out of the request altogether. An empty string is
// still sent, and the service treats the two differently: an empty root_dir counts as given for
// GZIP, and an empty type is not replaced by the extension.
Json compress(const std::vector<std::string>& inputs, const std::string& output,
              std::optional<std::string> root = std::nullopt, std::optional<std::string> type = std::nullopt) {
    Json request = {{"input_paths", inputs}, {"output_path", output}};
    if (root) request["root_dir"] = *root;
    if (type) request["compression_type"] = *type;
    return call_archive("file_compress", request);
}

// A type in the request wins over the path and is only lowercased, so "gz" stays "gz" and "" stays
// "", to be refused later. Without a type, a last path component with the extension zip in any
// case gives "zip", and the other paths tried here give "gzip".
TEST(CompressionType, ResolvedFromTheRequestOrTheExtension) {
    struct Case {
        std::optional<std::string> type;
        std::string path;
        std::string expected;
    } cases[] = {
        {"ZIP", "a.gz", "zip"},       {"gz", "a.zip", "gz"},           {"", "a.zip", ""},
        {"ZİP", "a", "zi\u0307p"},    {std::nullopt, "a.ZIP", "zip"},  {std::nullopt, "a.tar.gz", "gzip"},
        {std::nullopt, "a.gzip", "gzip"}, {std::nullopt, "a.", "gzip"}, {std::nullopt, "archive", "gzip"},
        {std::nullopt, ".zip", "gzip"}, {std::nullopt, "dir/x.zip/", "zip"}, {std::nullopt, "x.zip/..", "gzip"},
        {std::nullopt, "x.zip/.", "zip"}, {std::nullopt, "/", "gzip"},    {std::nullopt, "a.tgz", "gzip"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolve_compression_type(c.type, c.path), c.expected) << c.path << " " << c.type.value_or("<none>");
}

// The request's type is checked before the temporary file is made, so a refused call leaves
// neither the output nor its .part file. "gz" is refused although it is a usual file extension,
// and the .zip extension of the output does not rescue an empty type.
TEST(CompressionType, UnsupportedTypesFailBeforeAnythingIsWritten) {
    ScratchFolder dir;
    write_file(dir / "a.txt", "a");
    for (const std::string type : {"gz", "", "tar"}) {
        auto reply = compress({dir / "a.txt"}, dir / "out.zip", std::nullopt, type);
        EXPECT_EQ(error_of(reply), "Unsupported compression type: " + type);
    }
    EXPECT_FALSE(exists(dir / "out.zip"));
    EXPECT_FALSE(exists(dir / "out.zip.part"));
}

TEST(GzipCompress, WritesOneMemberWithTheFixedHeader) {
    ScratchFolder dir;
    std::string data;
    // 7919 and 1000 share no factor, so each run of 1000 steps gives the numbers 0 to 999 once in
    // scrambled order: 0, 919, 838 and so on. That makes 778000 bytes in total. The largest
    // product, 199999 * 7919 = 1583792081, still fits a 32-bit int; a loop of about 271200 steps
    // would overflow it.
    for (int i = 0; i < 200000; ++i) data += std::to_string(i * 7919 % 1000) + (i % 13 ? " " : "\n");
    write_file(dir / "data.txt", data);
    auto reply = compress({dir / "data.txt"}, dir / "data.txt.gz");
    ASSERT_TRUE(reply["success"].get<bool>()) << reply;
    EXPECT_EQ(reply["data"], (Json{{"path", dir / "data.txt.gz"}, {"files", 1}, {"skipped", Json::array()}}));
    const std::string gz = read_file(dir / "data.txt.gz");
    // The length 10 is passed because the literal contains zero bytes, at which a string built
    // from the bare pointer would end. With the flag and time fields at zero, the header carries
    // neither the source's name nor its modification time.
    EXPECT_EQ(gz.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));
    // An independent decompressor checks the result, so an error shared by a matching reader and
    // writer cannot hide. The contents are compared inside EXPECT_TRUE to keep a failure from
    // printing both large strings.
    auto peer = run("gzip -dc " + shell_quote(dir / "data.txt.gz"));
    EXPECT_EQ(peer.status, 0);
    EXPECT_TRUE(peer.output == data) << "gzip -dc gave " << peer.output.size() << " bytes";
    EXPECT_FALSE(exists(dir / "data.txt.gz.part"));
}

// The first three rows break rules about the request itself and get their own message. The last
// two fail on the input and carry the system's error text behind the GZIP prefix. Neither kind may
// leave an output or a .part file.
TEST(GzipCompress, RefusesWhatAGzipFileCannotHold) {
    ScratchFolder dir;
    write_file(dir / "a", "a");
    write_file(dir / "b", "b");
    // An empty input list gets the same message as two inputs, since the rule is exactly one file.
    // The row with an empty root_dir shows that giving the option at all is refused, whatever its
    // value.
    struct Case {
        std::vector<std::string> inputs;
        std::optional<std::string> root;
        std::string error;
    } cases[] = {
        {{dir / "a", dir / "b"}, std::nullopt, "GZIP compression only supports single files"},
        {{}, std::nullopt, "GZIP compression only supports single files"},
        {{dir / "a"}, std::string(""), "root_dir only applies to ZIP: a GZIP file holds a single file, without folders"},
        {{dir.path().string()}, std::nullopt, "GZIP compression failed: " + os_error_text(EISDIR)},
        {{dir / "missing"}, std::nullopt, "GZIP compression failed: " + os_error_text(ENOENT)},
    };
    for (const auto& c : cases) {
        auto reply = compress(c.inputs, dir / "out.gz", c.root);
        EXPECT_EQ(error_of(reply), c.error);
        EXPECT_FALSE(exists(dir / "out.gz"));
        EXPECT_FALSE(exists(dir / "out.gz.part"));
    }
}

// b.md is written before A.md, so creation order cannot pass for sorting. Within a folder names
// sort by byte, which puts "A" (0x41) before "b" (0x62), and a folder's own entry comes ahead of
// its contents. The inputs themselves keep the order of the request.
TEST(ZipCompress, EntriesFollowTheWalkInByteOrder) {
    ScratchFolder dir;
    write_file(dir / "docs/b.md", "b");
    write_file(dir / "docs/A.md", "A");
    write_file(dir / "docs/sub/c.md", "c");
    write_file(dir / "notes.txt", "n");
    auto reply = compress({dir / "docs", dir / "notes.txt"}, dir / "out.zip");
    ASSERT_TRUE(reply["success"].get<bool>()) << reply;
    // `files` counts regular files and leaves out folder entries: the archive has six entries
    // here, of which "docs/" and "docs/sub/" are folders.
    EXPECT_EQ(reply["data"]["files"], 4);
    EXPECT_EQ(reply["data"]["skipped"], Json::array());
    EXPECT_THAT(entry_names(dir / "out.zip"),
                ElementsAre("docs/", "docs/A.md", "docs/b.md", "docs/sub/", "docs/sub/c.md", "notes.txt"));
}

// With root_dir, an entry is named by its path relative to that folder instead of starting at the
// input's last component.
TEST(ZipCompress, RootDirDecidesTheNames) {
    ScratchFolder dir;
    write_file(dir / "proj/src/main.c", "int main;");
    write_file(dir / "proj/README", "r");
    auto reply = compress({dir / "proj/src/main.c", dir / "proj/README"}, dir / "a.zip", dir / "proj");
    ASSERT_TRUE(reply["success"].get<bool>()) << reply;
    // The inputs are not sorted among themselves, so src/main.c stays ahead of README. No "src/"
    // entry appears, because that folder was never an input and was not walked.
    EXPECT_THAT(entry_names(dir / "a.zip"), ElementsAre("src/main.c", "README"));

    // When the root is its own input, its relative name would be empty, so it gets no entry and
    // its contents move to the top level. These come from a walk and are therefore sorted: "R"
    // comes before "s".
    reply = compress({dir / "proj"}, dir / "b.zip", dir / "proj");
    ASSERT_TRUE(reply["success"].get<bool>()) << reply;
    EXPECT_THAT(entry_names(dir / "b.zip"), ElementsAre("README", "src/", "src/main.c"));

    // An input outside the root has no relative name and fails the whole call instead of landing
    // in `skipped`, even though proj/README could have been packed. A root_dir that is a file
    // fails in the same way.
    write_file(dir / "other/x", "x");
    reply = compress({dir / "proj/README", dir / "other/x"}, dir / "c.zip", dir / "proj");
    EXPECT_EQ(error_of(reply), "ZIP compression failed: \"" + dir / "other/x" + "\" is not inside root_dir \"" +
                                   dir / "proj" + "\"");
    reply = compress({dir / "proj/README"}, dir / "c.zip", dir / "proj/README");
    EXPECT_EQ(error_of(reply), "ZIP compression failed: root_dir is not a folder: \"" + dir / "proj/README" + "\"");
    EXPECT_FALSE(exists(dir / "c.zip"));
}

// Two different files may not share an entry name, because one would hide the other on extraction.
// Folders may share one and are merged. The same file reached by two spellings is stored once.
TEST(ZipCompress, SameNamesFromDifferentSources) {
    ScratchFolder dir;
    write_file(dir / "x/readme", "x");
    write_file(dir / "y/readme", "y");
    write_file(dir / "m1/shared/one", "1");
    write_file(dir / "m2/shared/two", "2");

    auto reply = compress({dir / "x/readme", dir / "y/readme"}, dir / "a.zip");
    EXPECT_EQ(error_of(reply), "ZIP compression failed: two paths would be stored as \"readme\" in the ZIP: \"" +
                                   dir / "x/readme" + "\" and \"" + dir / "y/readme" +
                                   "\"; pass root_dir to keep their folders");
    EXPECT_FALSE(exists(dir / "a.zip"));

    reply = compress({dir / "x/readme", dir / "y/readme"}, dir / "b.zip", dir.path().string());
    ASSERT_TRUE(reply["success"].get<bool>()) << reply;
    EXPECT_THAT(entry_names(dir / "b.zip"), ElementsAre("x/readme", "y/readme"));

    // The second spelling, x/../x/readme, leads to the same file as the first, so it counts as a
    // repeat and not as a clash, and `files` stays at 1.
    reply = compress({dir / "x/readme", dir / "x/../x/readme"}, dir / "c.zip");
    ASSERT_TRUE(reply["success"].get<bool>()) << reply;
    EXPECT_EQ(reply["data"]["files"], 1);
    EXPECT_THAT(entry_names(dir / "c.zip"), ElementsAre("readme"));

    // Both folders map to "shared/", which is written once, and the contents of m1 and m2 follow
    // under it. This works because "one" and "two" do not collide.
    reply = compress({dir / "m1/shared", dir / "m2/shared"}, dir / "d.zip");
    ASSERT_TRUE(reply["success"].get<bool>()) << reply;
    EXPECT_THAT(entry_names(dir / "d.zip"), ElementsAre("shared/", "shared/one", "shared/two"));

    reply = compress({dir / "x/readme", dir / "m1/shared"}, dir / "e.zip", dir.path().string());
    ASSERT_TRUE(reply["success"].get<bool>()) << reply;
    write_file(dir / "z/shared", "a file named like the folder");
    // A folder and a file cannot merge, although their stored names "shared/" and "shared" differ
    // by the slash. The comparison has to ignore that slash, and the message names the entry
    // without it.
    reply = compress({dir / "m1/shared", dir / "z/shared"}, dir / "f.zip");
    EXPECT_THAT(error_of(reply), HasSubstr("two paths would be stored as \"shared\" in the ZIP"));
}

TEST(ZipCompress, NeverPacksItselfOrItsTemporaryFile) {
    ScratchFolder dir;
    write_file(dir / "tree/a.txt", "a");
    write_file(dir / "tree/out.zip.part", "left over by a crash");
    auto reply = compress({dir / "tree"}, dir / "tree/out.zip");
    ASSERT_TRUE(reply["success"].get<bool>()) << reply;
    EXPECT_THAT(entry_names(dir / "tree/out.zip"), ElementsAre("tree/", "tree/a.txt"));
    // Packing again with the archive present still leaves it out.
    reply = compress({dir / "tree"}, dir / "tree/out.zip");
    EXPECT_THAT(entry_names(dir / "tree/out.zip"), ElementsAre("tree/", "tree/a.txt"));
}

TEST(ZipCompress, UnusableItemsAreSkippedWithTheirReason) {
    ScratchFolder dir;
    write_file(dir / "a.txt", "a");
    write_file(dir / "b.txt", "b");
    // The inputs fail at different stages: "" while names are made, the missing path when it is
    // examined, and /proc/self/mem only on reading, since it opens normally but has nothing mapped
    // at address 0. That last one fails after its entry has been started.
    auto reply = compress({dir / "a.txt", dir / "missing", "", "/proc/self/mem", dir / "b.txt"}, dir / "out.zip");
    ASSERT_TRUE(reply["success"].get<bool>()) << reply;
    EXPECT_EQ(reply["data"]["files"], 2);
    // The empty text fails while the inputs are named, before any is examined.
    EXPECT_EQ(reply["data"]["skipped"], skipped({{"", "cannot make an empty path absolute"},
                                                 {dir / "missing", "No such file or directory (os error 2)"},
                                                 {"/proc/self/mem", "Input/output error (os error 5)"}}));
    // The entry whose read failed was cut out again: the archive holds exactly the two files.
    EXPECT_THAT(entry_names(dir / "out.zip"), ElementsAre("a.txt", "b.txt"));
    // unzip tests the checksums and the directory, so bytes left behind from the abandoned entry,
    // or offsets not moved back with it, would show up here.
    EXPECT_EQ(run("unzip -tq " + shell_quote(dir / "out.zip")).status, 0);
}

TEST(ZipCompress, NothingToCompressNamesWhatWasMissing) {
    ScratchFolder dir;
    std::vector<std::string> missing;
    for (const char* name : {"a", "b", "c", "d", "e"}) missing.push_back(dir / name);
    auto reply = compress(missing, dir / "out.zip");
    const std::string enoent = os_error_text(ENOENT);
    // Three reasons are spelled out and the rest are counted, which keeps the message short for
    // long input lists: five missing paths give three reasons and "and 2 more".
    EXPECT_EQ(error_of(reply), "ZIP compression failed: nothing to compress (" + missing[0] + ": " + enoent + "; " +
                                   missing[1] + ": " + enoent + "; " + missing[2] + ": " + enoent + "; and 2 more)");
    EXPECT_EQ(error_of(compress({}, dir / "out.zip")), "ZIP compression failed: nothing to compress: input_paths is empty");
    // The root as its own input has no entry of its own; an empty root folder holds nothing.
    std::filesystem::create_directory(dir / "empty");
    EXPECT_EQ(error_of(compress({dir / "empty"}, dir / "out.zip", dir / "empty")),
              "ZIP compression failed: nothing to compress: the input paths hold no files or folders");
    EXPECT_FALSE(exists(dir / "out.zip"));
    EXPECT_FALSE(exists(dir / "out.zip.part"));
}

// The new archive is built in the temporary file and takes the output's place on success, so a
// failed call must leave the old bytes as they were. The old content need not be a real ZIP, since
// it is compared as plain bytes.
TEST(ZipCompress, FailedCallKeepsTheEarlierArchive) {
    ScratchFolder dir;
    write_file(dir / "a.txt", "a");
    write_file(dir / "out.zip", "earlier archive");
    EXPECT_FALSE(compress({dir / "missing"}, dir / "out.zip")["success"].get<bool>());
    EXPECT_EQ(read_file(dir / "out.zip"), "earlier archive");
    EXPECT_TRUE(compress({dir / "a.txt"}, dir / "out.zip")["success"].get<bool>());
    EXPECT_THAT(entry_names(dir / "out.zip"), ElementsAre("a.txt"));
}

// Turns a local calendar time into seconds since 1970. struct tm counts years from 1900 and months
// from 0, so June 2021 becomes year 121, month 5.
std::time_t local_time(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // -1 lets mktime decide whether daylight saving applies on that date. With 0, a summer date
    // would come out an hour off in zones that use it, and the hours expected by the test would no
    // longer match.
    t.tm_isdst = -1;
    return std::mktime(&t);
}

// A DOS time has a two-second step and a seven-bit year counted from 1980, which ends at 1980 +
// 127 = 2107. Second 37 is therefore stored as 36 and 59 as 58, while years outside the range
// become the first moment of 1980 instead of wrapping round.
TEST(ZipCompress, DosTimesInLocalTime) {
    ScratchFolder dir;
    struct Case {
        const char* name;
        std::time_t modified;
        const char* stored;  // as Python shows date_time
    } cases[] = {
        {"odd_second", local_time(2021, 6, 5, 10, 15, 37), "(2021, 6, 5, 10, 15, 36)"},
        {"in_1975", local_time(1975, 3, 1, 12, 0, 0), "(1980, 1, 1, 0, 0, 0)"},
        {"in_2110", local_time(2110, 3, 1, 12, 0, 0), "(1980, 1, 1, 0, 0, 0)"},
        {"last_year", local_time(2107, 12, 31, 23, 59, 59), "(2107, 12, 31, 23, 59, 58)"},
    };
    std::vector<std::string> inputs;
    for (const auto& c : cases) {
        write_file(dir / c.name, c.name);
        utimbuf times{c.modified, c.modified};
        ASSERT_EQ(::utime((dir / c.name).c_str(), &times), 0);
        inputs.push_back(dir / c.name);
    }
    ASSERT_TRUE(compress(inputs, dir / "t.zip")["success"].get<bool>());
    auto listed = run_python("import zipfile\nfor i in zipfile.ZipFile(" + shell_quote(dir / "t.zip") +
                             ").infolist(): print(i.filename, i.date_time)");
    for (const auto& c : cases) EXPECT_THAT(listed.output, HasSubstr(std::string(c.name) + " " + c.stored));
}

// A folder that leads back to itself through a link must not make the walk endless.
TEST(ZipCompress, SymbolicLinkCycleIsSkipped) {
    ScratchFolder dir;
    write_file(dir / "tree/a.txt", "a");
    write_file(dir / "tree/sub/b.txt", "b");
    // A link target is resolved from the folder holding the link, so ".." in tree/sub leads to
    // tree. The second link reaches the same folder by an absolute path, so comparing path texts
    // would not be enough to see both cycles.
    std::filesystem::create_directory_symlink("..", dir / "tree/sub/up");
    std::filesystem::create_directory_symlink(dir.path() / "tree", dir / "tree/self");
    auto reply = compress({dir / "tree"}, dir / "out.zip");
    ASSERT_TRUE(reply["success"].get<bool>()) << reply;
    EXPECT_EQ(reply["data"]["files"], 2);
    const std::string reason = "symbolic link cycle: this folder is already being packed higher up on the same path";
    // The order follows the walk: "self" sorts before "sub", and "up" is met only inside sub. A
    // skipped link gets no folder entry, and the files around it are still packed.
    EXPECT_EQ(reply["data"]["skipped"], skipped({{dir / "tree/self", reason}, {dir / "tree/sub/up", reason}}));
    EXPECT_THAT(entry_names(dir / "out.zip"), ElementsAre("tree/", "tree/a.txt", "tree/sub/", "tree/sub/b.txt"));
}

// Pipes, sockets and devices are never opened: reading them could block for ever.
TEST(ZipCompress, SpecialFilesAreNeverRead) {
    ScratchFolder dir;
    write_file(dir / "tree/a.txt", "a");
    ASSERT_EQ(::mkfifo((dir / "tree/pipe").c_str(), 0600), 0);
    // Binding the socket creates its file in the tree. Nothing needs to listen on it, because the
    // service must decide by the file's type and not by trying to open it.
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = dir / "tree/sock";
    // sun_path is a small fixed array, so the scratch folder's path has to be short. The strict
    // comparison leaves room for the closing zero byte, which std::copy does not write and which
    // comes from the zeroed structure.
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    // Opening the pipe for reading would wait for a writer that never comes, and /dev/zero would
    // never end. A service that read either would hang this test instead of failing an
    // expectation.
    auto reply = compress({dir / "tree", "/dev/zero"}, dir / "out.zip");
    ASSERT_TRUE(reply["success"].get<bool>()) << reply;
    EXPECT_EQ(reply["data"]["skipped"],
              skipped({{dir / "tree/pipe", "not a regular file or folder: a named pipe (FIFO) is never read"},
                       {socket_path, "not a regular file or folder: a socket is never read"},
                       {"/dev/zero", "not a regular file or folder: a character device is never read"}}));
    EXPECT_THAT(entry_names(dir / "out.zip"), ElementsAre("tree/", "tree/a.txt"));

    // GZIP applies the same type check as ZIP, but with a single input there is nothing left to
    // pack, so the reason becomes the call's error instead of a `skipped` item.
    EXPECT_EQ(error_of(compress({dir / "tree/pipe"}, dir / "pipe.gz")),
              "GZIP compression failed: not a regular file or folder: a named pipe (FIFO) is never read");
    EXPECT_FALSE(exists(dir / "pipe.gz.part"));
    // Nor is a pipe standing where the temporary file goes opened and written: it makes way for a file.
    ASSERT_EQ(::mkfifo((dir / "out2.zip.part").c_str(), 0600), 0);
    EXPECT_TRUE(compress({dir / "tree/a.txt"}, dir / "out2.zip")["success"].get<bool>());
    EXPECT_THAT(entry_names(dir / "out2.zip"), ElementsAre("a.txt"));
    EXPECT_FALSE(exists(dir / "out2.zip.part"));
}

// While one call writes an output, a second call for the same output fails instead of writing into the
// same temporary file, and leaves the first call's file alone.
TEST(ZipCompress, SecondWriterOfTheSameOutputFails) {
    ScratchFolder dir;
    write_file(dir / "a.txt", "a");
    write_file(dir / "out.zip.part", "being written by another call");
    // A flock lock belongs to the open file description, so a separate open of the same file
    // conflicts with it even inside one process. That lets this test play the other writer without
    // a second process.
    UniqueFd held(::open((dir / "out.zip.part").c_str(), O_RDWR));
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
    const std::string busy = "another call is writing \"" + dir / "out.zip" + "\" at this moment (its temporary file \"" +
                             dir / "out.zip.part" + "\" is in use); try again when it has finished";
    // The temporary name comes from the output path alone, so ZIP and GZIP calls for one output
    // compete for the same file. The file must also not be truncated before the lock is obtained,
    // or the content check below would fail.
    EXPECT_EQ(error_of(compress({dir / "a.txt"}, dir / "out.zip")), "ZIP compression failed: " + busy);
    EXPECT_EQ(error_of(compress({dir / "a.txt"}, dir / "out.zip", std::nullopt, "gzip")), "GZIP compression failed: " + busy);
    EXPECT_EQ(read_file(dir / "out.zip.part"), "being written by another call");
    EXPECT_FALSE(exists(dir / "out.zip"));
    // Releasing the lock leaves the .part file in place. The next call succeeds all the same, so
    // it is the lock and not the file's existence that marks an output as busy; otherwise a crash
    // would block the output for good.
    held.reset();
    EXPECT_TRUE(compress({dir / "a.txt"}, dir / "out.zip")["success"].get<bool>());
}

TEST(ZipCompress, ConcurrentWritersNeverInterleave) {
    ScratchFolder dir;
    std::string data;
    // This gives 10888890 bytes, and the second folder holds twice as much. The size makes it
    // likely that the two calls overlap, though nothing forces them to.
    for (int i = 0; i < 1500000; ++i) data += std::to_string(i) + ",";
    write_file(dir / "one/big.txt", data);
    write_file(dir / "two/big.txt", data + data);
    // Each thread writes its own element and both are joined before the array is read, so no lock
    // is needed.
    Json replies[2];
    {
        std::thread first([&] { replies[0] = compress({dir / "one"}, dir / "out.zip"); });
        std::thread second([&] { replies[1] = compress({dir / "two"}, dir / "out.zip"); });
        first.join();
        second.join();
    }
    // Both calls may succeed if one ends before the other starts, so the count can be 1 or 2. A
    // call that fails must do so because the output was busy, and not for another reason.
    int succeeded = 0;
    for (const auto& reply : replies) {
        if (reply["success"].get<bool>()) ++succeeded;
        else EXPECT_THAT(error_of(reply), HasSubstr("another call is writing")) << reply;
    }
    EXPECT_GE(succeeded, 1);
    // Whichever call finished last, the archive must be whole: bytes mixed from two writers would
    // fail the checksum test.
    auto tested = run("unzip -tq " + shell_quote(dir / "out.zip"));
    EXPECT_EQ(tested.status, 0) << tested.output;
    EXPECT_FALSE(exists(dir / "out.zip.part"));
}

// A folder whose listing cannot be read is stored as an empty folder and named in `skipped`. The call
// runs as an unprivileged user, since root reads every folder.
TEST(ZipCompress, UnreadableFolderIsStoredEmpty) {
    // Access is opened with chmod because modes given at creation are cut by the umask. The
    // scratch folder must be writable for other users, since the child creates its archive and
    // temporary file there.
    ScratchFolder dir;
    ::chmod(dir.path().c_str(), 0777);
    write_file(dir / "tree/open/a.txt", "a");
    write_file(dir / "tree/closed/secret.txt", "s");
    ::chmod((dir / "tree").c_str(), 0777);
    ::chmod((dir / "tree/open").c_str(), 0777);
    ::chmod((dir / "tree/closed").c_str(), 0333);  // may be entered, not listed

    // The unprivileged child runs a copy inside the scratch folder: the build folder itself may sit
    // below a folder that only its owner can enter.
    const std::string runner = dir / "command-runner";
    // The runner is looked up two levels above the test program's own path: for build/tests/x that
    // is build/command-runner.
    std::filesystem::copy_file(std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "command-runner",
                               runner);
    ::chmod(runner.c_str(), 0755);
    // Built before the fork, so the child has nothing left to do but make system calls until it is
    // replaced by the runner.
    const std::string request = json::write(Json{{"request", {{"input_paths", {dir / "tree"}}, {"output_path", dir / "out.zip"}}}});
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipe_fds[1], 1);
        // Groups go first and the user last, because after setuid the process no longer has the
        // right to change its groups. Exit codes 90 and 91 tell a failed drop of rights from a
        // failed exec; in the raw status printed below, 90 appears as 23040.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
        ::execl(runner.c_str(), runner.c_str(), "file_compress", request.c_str(), nullptr);
        ::_exit(91);
    }
    ::close(pipe_fds[1]);
    std::string output;
    char buffer[4096];
    // Reading goes on until the pipe's last write end is closed, which is why the parent has
    // closed its own copy first. The output is drained before waitpid, since a child blocked on a
    // full pipe would never exit.
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << output;
    json::ParseError error;
    // The reply is the first line of the output. If there is no line break, find returns npos and
    // substr passes on the whole text.
    auto reply = json::parse(output.substr(0, output.find('\n')), &error);
    ASSERT_TRUE(reply) << output;
    ASSERT_TRUE((*reply)["success"].get<bool>()) << output;
    EXPECT_EQ((*reply)["data"]["skipped"], skipped({{dir / "tree/closed", os_error_text(EACCES)}}));
    // The closed folder keeps its own entry but nothing below it, so secret.txt appears neither
    // here nor in `skipped`. The failure does not stop the walk from going on to "open".
    EXPECT_THAT(entry_names(dir / "out.zip"), ElementsAre("tree/", "tree/closed/", "tree/open/", "tree/open/a.txt"));
}

}  // namespace
}  // namespace tamrik
