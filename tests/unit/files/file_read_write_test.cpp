// file_read and file_write: which paths travel as Base64, strict Base64 content, text that must be UTF-8,
// parent folders made on the way, and the exact log lines.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "files/file_service.hpp"
#include "support/io/file_system.hpp"
#include "support/file_fixtures.hpp"
#include "support/limited_child.hpp"

namespace tamrik {
namespace {

using namespace testing;

// Only the last extension of the last path component counts, and a trailing "/" or "/." is
// ignored: "a/b/photo.png/" and "a.png/." are judged as photo.png and a.png, "x.png.txt" as txt. A
// name whose only dot is its first character, such as ".png", has no extension, and "png/.." ends
// in no file name.
TEST(ExtensionRule, DecidesWhichPathsAreBinary) {
    struct Case {
        const char* path;
        bool binary;
    } cases[] = {
        {"photo.PNG", true},        {"a/b/photo.png/", true},  {"./x.Jpeg", true},     {"archive.tar.gz", true},
        {".hidden.png", true},      {"dir.d//clip.MKV", true}, {"x.7z", true},         {"lib.so", true},
        {"tune.midi", true},        {"notes.txt", false},      {"Makefile", false},    {"report.", false},
        {"image.svg", false},       {".png", false},           {".bashrc", false},     {"", false},
        {"/", false},               {".", false},              {"png/..", false},      {"a.png/.", true},
        {"x.png.txt", false},       {"x.pngx", false},         {"x.pn", false},        {"data.JSON", false},
        {"sub.png/file", false},    {"/abs/path/SHOT.WebP", true},
    };
    for (const auto& c : cases) EXPECT_EQ(file_service::is_binary_extension(c.path), c.binary) << c.path;
}

TEST(ExtensionRule, EveryListedExtensionIsBinaryAndOthersAreText) {
    const char* binary[] = {"jpg", "jpeg", "png",  "gif",  "webp", "bmp", "tif",  "tiff", "ico",  "avif", "pdf", "doc",
                            "docx", "xls", "xlsx", "xlsm", "xlsb", "ppt", "pptx", "odt",  "ods",  "odp",  "zip", "rar",
                            "7z",  "tar",  "gz",   "mp3",  "wav",  "flac", "ogg", "oga",  "opus", "m4a",  "aac", "wma",
                            "mid", "midi", "mp4",  "avi",  "mov",  "mkv", "webm", "exe",  "dll",  "so",   "bin"};
    // Guards this list against a lost entry; adding an extension means changing the number too. It
    // does not show that the service knows no others: the names in the second loop are samples.
    EXPECT_EQ(std::size(binary), 47u);
    for (const char* ext : binary) EXPECT_TRUE(file_service::is_binary_extension(std::string("f.") + ext)) << ext;
    for (const char* ext : {"txt", "json", "csv", "html", "svg", "md", "js", "xml", "bz2", "xz", "jpe", "dat", ""})
        EXPECT_FALSE(file_service::is_binary_extension(std::string("f.") + ext)) << ext;
}

TEST(ExtensionRule, LowerCasesWithUnicodeRules) {
    // "İ" lower-cases to "i̇" (two code points), so it never matches; a Kelvin sign "K" does not lower to
    // plain ASCII either; full-width letters are not ASCII. Only real case variants match.
    EXPECT_TRUE(file_service::is_binary_extension("a.PnG"));
    EXPECT_FALSE(file_service::is_binary_extension("a.B\xC4\xB0N"));  // "BİN"
    // The Unicode lower case of the Kelvin sign, U+212A, is the ASCII k, so folding A to Z alone
    // would leave it as it is and fail this line.
    EXPECT_TRUE(file_service::is_binary_extension("a.M\xE2\x84\xAAV"));  // "MKV" with a Kelvin sign: lowers to "mkv"
}

TEST(Base64Content, StrictDecoding) {
    const std::string kInvalid = "Content is not valid base64: standard alphabet, with its = padding, no spaces or line breaks";
    const std::string kDataUrl = "Content starts with 'data:': pass only the base64 after the comma, e.g. dataUrl.split(',')[1]";
    struct Case {
        std::string content;
        std::optional<std::string> bytes;  // none: kInvalid
        // Empty means that kInvalid is expected. The data: prefix is compared with its case:
        // "DATA:QUJD" misses it and gets the general text, since a colon is outside the alphabet.
        std::string error = "";
    } cases[] = {
        {"QUJD", "ABC"},
        {"", ""},
        {"QUI=", "AB"},
        {"QQ==", "A"},
        {"+/+/", "\xFB\xFF\xBF"},
        {"QUJD\n", std::nullopt},
        {"QUI", std::nullopt},
        {"QR==", std::nullopt},
        {"QUJ=", std::nullopt},  // non-zero trailing bits in a three-symbol group
        {"QU JD", std::nullopt},
        {"QUJD=", std::nullopt},
        {"QQ=", std::nullopt},
        {"QQ===", std::nullopt},
        {"Q===", std::nullopt},
        {"QQ==QUJD", std::nullopt},
        {"-_-_", std::nullopt},  // the URL-safe alphabet is not accepted
        {"data:image/png;base64,QUJD", std::nullopt, kDataUrl},
        {"data:", std::nullopt, kDataUrl},
        {"DATA:QUJD", std::nullopt},
        {"data", "\x75\xAB\x5A"},  // four symbols of the alphabet, not a data URL
    };
    for (const auto& c : cases) {
        auto decoded = file_service::decode_base64_content(c.content);
        if (c.bytes) {
            EXPECT_EQ(decoded.bytes, c.bytes) << c.content;
        } else {
            EXPECT_FALSE(decoded.bytes) << c.content;
            EXPECT_EQ(decoded.error, c.error.empty() ? kInvalid : c.error) << c.content;
        }
    }
}

class FileReadWrite : public ::testing::Test {
protected:
    ScratchFolder dir;
};

TEST_F(FileReadWrite, BinaryRoundTripIsByteExact) {
    std::string bytes;
    // 37 is odd, so the products run through all 256 byte values in each 256 steps, zero and those
    // above 0x7F included. 1000 = 3 * 333 + 1, so the encoded text also ends in "==".
    for (int i = 0; i < 1000; ++i) bytes += static_cast<char>((i * 37) & 0xFF);
    for (const char* name : {"blob.bin", "photo.PNG", "one.gz", "empty.zip"}) {
        std::string path = dir / name;
        const std::string content = std::string(name) == "empty.zip" ? "" : bytes;
        write_bytes(path, content);
        Json read = data_of(call("file_read", {{"path", path}}));
        ASSERT_TRUE(read.is_string()) << name;
        ::unlink(path.c_str());
        // The file was unlinked after the read, so what is read back next can only come from
        // decoding the string that file_read gave.
        EXPECT_EQ(data_of(call("file_write", {{"path", path}, {"content", read}})), "File written successfully");
        EXPECT_EQ(read_bytes(path), content) << name;
    }
    // Fixed values, because a round trip alone would also pass if both directions shared one wrong
    // coding. Three bytes need no padding, two need one "=".
    write_bytes(dir / "abc.bin", "ABC");
    EXPECT_EQ(data_of(call("file_read", {{"path", dir / "abc.bin"}})), "QUJD");
    write_bytes(dir / "ab.bin", "AB");
    EXPECT_EQ(data_of(call("file_read", {{"path", dir / "ab.bin"}})), "QUI=");
}

TEST_F(FileReadWrite, TextIsTakenByteForByte) {
    const std::string bom_text = "\xEF\xBB\xBFline one\r\nline two\n";
    write_bytes(dir / "bom.txt", bom_text);
    EXPECT_EQ(data_of(call("file_read", {{"path", dir / "bom.txt"}})), bom_text);

    // A text path takes any content unchanged, a data URL and non-Base64 text included.
    for (const std::string content : {"data:image/png;base64,QUJD", "QUJD\n", "", "é\tü\r\n"}) {
        // Each pass overwrites the same file, so the empty content also has to cut the five bytes
        // left by "QUJD\n".
        EXPECT_EQ(data_of(call("file_write", {{"path", dir / "t.txt"}, {"content", content}})), "File written successfully");
        EXPECT_EQ(read_bytes(dir / "t.txt"), content);
    }
}

TEST_F(FileReadWrite, ReadFailures) {
    write_bytes(dir / "latin1.txt", "caf\xE9");
    ::mkdir((dir / "folder.png").c_str(), 0755);
    ::mkdir((dir / "folder").c_str(), 0755);
    // The extension of the requested name picks the wording even when there is nothing to read:
    // missing.jpg and the folder named folder.png report a binary file. The NUL case passes its
    // length, 7, so that the bytes after the NUL are kept.
    struct Case {
        std::string path;
        std::string error;
    } cases[] = {
        {dir / "latin1.txt", "Error reading text file: stream did not contain valid UTF-8"},
        {dir / "missing.txt", "Error reading text file: No such file or directory (os error 2)"},
        {dir / "missing.jpg", "Error reading binary file: No such file or directory (os error 2)"},
        {dir / "folder", "Error reading text file: Is a directory (os error 21)"},
        {dir / "folder.png", "Error reading binary file: Is a directory (os error 21)"},
        {std::string("a\0b.txt", 7), "Error reading text file: file name contained an unexpected NUL byte"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(call("file_read", {{"path", c.path}})), c.error) << c.path;
}

TEST_F(FileReadWrite, ContentAndEncodingErrorsTouchNothing) {
    const std::string kInvalid = "Content is not valid base64: standard alphabet, with its = padding, no spaces or line breaks";
    // x.dat is a text path and would take "not base64" as it is; the encoding argument asks for
    // Base64 and so makes that content invalid. The value is compared exactly, so "Base64" and an
    // empty string are refused, while null here means that the key is left out.
    struct Case {
        std::string name;
        std::string content;
        Json encoding;
        std::string error;
    } cases[] = {
        {"new/x.png", "data:image/png;base64,QUJD",  nullptr,
         "Content starts with 'data:': pass only the base64 after the comma, e.g. dataUrl.split(',')[1]"},
        {"new/x.bin", "QUJD\n", nullptr, kInvalid},
        {"new/x.bin", "QR==", nullptr, kInvalid},
        {"new/x.dat", "not base64", "base64", kInvalid},
        {"new/x.png", "QUJD", "Base64", "Unsupported encoding 'Base64': the only value is 'base64'"},
        {"new/x.png", "QUJD", "text", "Unsupported encoding 'text': the only value is 'base64'"},
        {"new/x.txt", "QUJD", "", "Unsupported encoding '': the only value is 'base64'"},
    };
    for (const auto& c : cases) {
        Json args = {{"path", dir / c.name}, {"content", c.content}};
        if (!c.encoding.is_null()) args["encoding"] = c.encoding;
        EXPECT_EQ(error_of(call("file_write", args)), c.error) << c.name << " " << c.content;
        // The names all lie under new, so that folder staying absent shows that content and
        // encoding are checked before a parent is made.
        EXPECT_FALSE(exists(dir / "new")) << "the parent folder was made for " << c.name;
    }
}

TEST_F(FileReadWrite, EncodingChoosesBase64WhateverTheExtension) {
    struct Case {
        const char* name;
        Json encoding;
        const char* content;
        std::string written;
    } cases[] = {
        {"x.dat", "base64", "QUJD", "ABC"},
        {"x.txt", "base64", "", ""},
        {"x.bin", "base64", "QUI=", "AB"},
        {"y.bin", nullptr, "QUJD", "ABC"},   // null is the same as absent
        {"empty.png", nullptr, "", ""},
    };
    for (const auto& c : cases) {
        // A null encoding is sent here as a value, unlike in the test before, which leaves the key
        // out. For x.bin both the extension and the argument ask for Base64, and it is still
        // decoded once: "QUI=" gives "AB".
        Json args = {{"path", dir / c.name}, {"content", c.content}, {"encoding", c.encoding}};
        EXPECT_EQ(data_of(call("file_write", args)), "File written successfully") << c.name;
        EXPECT_EQ(read_bytes(dir / c.name), c.written) << c.name;
    }
}

TEST_F(FileReadWrite, MakesMissingParentsAndReportsWhatBlocksThem) {
    EXPECT_EQ(data_of(call("file_write", {{"path", dir / "new/sub/file.txt"}, {"content", "hi"}})), "File written successfully");
    EXPECT_EQ(read_bytes(dir / "new/sub/file.txt"), "hi");

    LogCapture logs;
    write_bytes(dir / "plain", "x");
    // plain is a file, so plain/sub cannot be made. That failure is only a warning: the write is
    // still tried, fails for the same reason, and its error is what the caller gets.
    EXPECT_EQ(error_of(call("file_write", {{"path", dir / "plain/sub/file.txt"}, {"content", "hi"}})),
              "Error writing file: Not a directory (os error 20)");
    std::string path = dir / "plain/sub/file.txt";
    EXPECT_EQ(logs.lines("file_service"),
              (std::vector<LogLine>{{"file_service", spdlog::level::info, "Writing to file: " + path},
                                    {"file_service", spdlog::level::warn,
                                     "Could not create parent directories: Not a directory (os error 20)"},
                                    {"file_service", spdlog::level::err,
                                     "Error writing file " + path + ": Not a directory (os error 20)"}}));
}

TEST_F(FileReadWrite, ReplacesAnExistingFileAndKeepsItsMode) {
    write_bytes(dir / "old.txt", "a much longer old content");
    ::chmod((dir / "old.txt").c_str(), 0600);
    EXPECT_EQ(data_of(call("file_write", {{"path", dir / "old.txt"}, {"content", "new"}})), "File written successfully");
    EXPECT_EQ(read_bytes(dir / "old.txt"), "new");
    struct stat st;
    ASSERT_EQ(::stat((dir / "old.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The side files left in a folder: every hidden name ending in ".part" (the write's own are unique).
std::vector<std::string> side_files(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // The leading dot separates the write's own files from somebody's "old.txt.part", which
        // has to stay and is not counted.
        if (name.starts_with('.') && name.ends_with(".part")) found.push_back(entry.path().string());
    }
    return found;
}

// lstat describes a link itself, which the link cases need: stat would report its target. On
// failure the test is marked failed and a zeroed status is returned. The word struct is needed
// because the function named stat hides the type.
struct stat status_of(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status;
}

std::string attribute(const std::string& path, const char* name) {
    char value[256];
    const ssize_t size = ::getxattr(path.c_str(), name, value, sizeof value);
    return size < 0 ? std::string("<none>") : std::string(value, static_cast<std::size_t>(size));
}

// An access ACL of the file's owner, one more user and the mask (rw-), the group and others with nothing:
// its bytes as the system stores them.
std::string access_acl() {
    struct Entry {
        std::uint16_t tag, permissions;
        std::uint32_t id;
    };
    constexpr std::uint32_t kNoId = 0xFFFFFFFF;
    // The entries stand in rising order of tag, the order the kernel demands; a shuffled list
    // would be refused and the case passed over. kNoId fills the id of entries that name nobody.
    const Entry entries[] = {{0x01, 6, kNoId}, {0x02, 6, 4242}, {0x04, 0, kNoId}, {0x10, 6, kNoId}, {0x20, 0, kNoId}};
    // Given as a list of characters, because a literal would end at its first NUL. Five entries of
    // 8 bytes follow, so the whole is 4 + 40 = 44 bytes and fits the buffer in attribute().
    std::string bytes = {2, 0, 0, 0};
    for (const Entry& e : entries) bytes.append(reinterpret_cast<const char*>(&e), sizeof e);
    return bytes;
}

// A group of ours other than the one new files get, to give a folder (none: no such group here).
std::optional<gid_t> another_group() {
    // Root may give a folder to a group number that no group has, so any other number will do.
    if (::geteuid() == 0) return ::getegid() + 4242;
    // The first getgroups call only asks for the count; the second fills the array and returns how
    // many it wrote. max turns an error, -1, into an empty list, where -1 cast to size_t would be
    // a huge size.
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
    groups.resize(static_cast<std::size_t>(std::max(::getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
    for (gid_t group : groups)
        if (group != ::getegid()) return group;
    return std::nullopt;
}

// A file is replaced through a side file of its own, so that a write cut short leaves the old content;
// what the file is beyond its content stays: a link stays a link to the file it names (a dangling one
// gets that file made), a file of several names or with extended attributes is written in place so that
// every name sees the new content and no attribute is lost, the group stays in a set-group-id folder,
// whatever stands at "<name>.part" is somebody's and stays, and a name with no room for a suffix is
// replaced as any other. No side file is left.
TEST_F(FileReadWrite, ReplacesAFileAndKeepsWhatItIs) {
    const std::string old_content = "a much longer old content";
    struct Case {
        const char* name;
        std::string file;  // under the folder
        // False where the case cannot be set up here (no extended attributes, no second group).
        std::function<bool(const std::string& target)> arrange;
        // Runs after the write. It also removes what arrange put beside the target, so that the
        // next case starts without it; a new case has to do the same.
        std::function<void(const std::string& target)> check;
    };
    const std::string real = dir / "real.txt";
    const std::string other_name = dir / "other-name.txt";
    // With ".part" the name would have 251 + 5 = 256 bytes, one more than the 255 that common
    // Linux file systems allow, while the name itself still fits.
    const std::string long_name = std::string(247, 'n') + ".txt";  // 251 bytes: "<name>.part" is too long
    ino_t replaced = 0;
    auto remember_inode = [&](const std::string& target) {
        replaced = status_of(target).st_ino;
        return true;
    };
    // The old file still exists while the side file is made, so the new one cannot get the same
    // inode number. Writing in place would keep the number.
    auto replaced_not_truncated = [&](const std::string& target) { EXPECT_NE(status_of(target).st_ino, replaced); };
    // Builds a case from a maker that puts something at the ".part" name. make is captured by
    // value because the returned Case outlives this call.
    auto somebodys_part = [](auto make) {
        return Case{"somebody's file at <name>.part stays", "old.txt",
                    [make](const std::string& target) {
                        make(target + ".part");
                        return true;
                    },
                    [](const std::string& target) {
                        struct stat stays {};
                        // lstat neither follows a link nor opens a pipe, so one check serves for a
                        // file, a link and a FIFO.
                        EXPECT_EQ(::lstat((target + ".part").c_str(), &stays), 0) << "somebody's file was removed";
                        ::unlink((target + ".part").c_str());
                    }};
    };
    const Case cases[] = {
        {"a plain file is replaced, not truncated", "old.txt", remember_inode, replaced_not_truncated},
        {"a name with no room for a suffix is replaced too", long_name, remember_inode, replaced_not_truncated},
        {"a link stays a link",
         "old.txt",
         [&](const std::string& target) {
             write_bytes(real, old_content);
             ::unlink(target.c_str());
             return ::symlink(real.c_str(), target.c_str()) == 0;
         },
         [&](const std::string& target) {
             // Renaming a side file over the link would leave a plain file here and the old
             // content in real, so both are checked.
             EXPECT_TRUE(S_ISLNK(status_of(target).st_mode));
             EXPECT_EQ(read_bytes(real), "new");
             ::unlink(real.c_str());
         }},
        {"a dangling link stays a link and gets the file it names",
         "old.txt",
         [&](const std::string& target) {
             ::unlink(target.c_str());
             return ::symlink("real.txt", target.c_str()) == 0;
         },
         [&](const std::string& target) {
             EXPECT_TRUE(S_ISLNK(status_of(target).st_mode));
             EXPECT_EQ(read_bytes(real), "new");
             ::unlink(real.c_str());
         }},
        {"a second name sees the new content", "old.txt",
         [&](const std::string& target) { return ::link(target.c_str(), other_name.c_str()) == 0; },
         [&](const std::string&) {
             // A rename would give the new content to the target's name alone and leave this one
             // on the old inode.
             EXPECT_EQ(read_bytes(other_name), "new");
             ::unlink(other_name.c_str());
         }},
        {"extended attributes and an ACL stay as they were",
         "old.txt",
         [&](const std::string& target) {
             ::chmod(target.c_str(), 0600);
             const std::string acl = access_acl();
             return ::setxattr(target.c_str(), "user.origin", "kept", 4, 0) == 0 &&
                    ::setxattr(target.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
         },
         [&](const std::string& target) {
             EXPECT_EQ(attribute(target, "user.origin"), "kept");
             // Mode bits alone would not show a lost ACL: a plain 0660 looks the same but lets the
             // group read and write, while this ACL gives the group nothing.
             EXPECT_EQ(attribute(target, "system.posix_acl_access"), access_acl());
             EXPECT_EQ(status_of(target).st_mode & 0777, 0660u) << "the mask's bits stand as the group's";
         }},
        {"the group stays in a set-group-id folder",
         "sgid/old.txt",
         [&](const std::string& target) {
             const auto group = another_group();
             const std::string folder = dir / "sgid";
             // Files made in a set-group-id folder take the folder's group, so a side file would
             // start with *group. The target is given our own group first, and the check wants
             // that one back. The -1 leaves the owner as it is.
             return group && ::chown(folder.c_str(), static_cast<uid_t>(-1), *group) == 0 &&
                    ::chmod(folder.c_str(), 02777) == 0 && ::chown(target.c_str(), static_cast<uid_t>(-1), ::getegid()) == 0;
         },
         [](const std::string& target) { EXPECT_EQ(status_of(target).st_gid, ::getegid()); }},
        somebodys_part([&](const std::string& part) { write_bytes(part, "another program's download"); }),
        somebodys_part([&](const std::string& part) { ASSERT_EQ(::symlink(real.c_str(), part.c_str()), 0); }),
        somebodys_part([](const std::string& part) { ASSERT_EQ(::mkfifo(part.c_str(), 0600), 0); }),
        {"a folder in <name>.part's place", "old.txt",
         [](const std::string& target) { return ::mkdir((target + ".part").c_str(), 0700) == 0; },
         [](const std::string& target) {
             EXPECT_TRUE(fs::is_dir(target + ".part"));
             ::rmdir((target + ".part").c_str());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = dir / c.file;
        ASSERT_FALSE(fs::create_dir_all(fs::parent(target).value()));
        write_bytes(target, old_content);
        if (!c.arrange(target)) {
            std::printf("not set up here: %s\n", c.name);
            ::unlink(target.c_str());
            continue;
        }
        EXPECT_EQ(data_of(call("file_write", {{"path", target}, {"content", "new"}})), "File written successfully");
        EXPECT_EQ(read_bytes(target), "new");
        // Has to follow the content check, because it also deletes files, among them the one that
        // target may link to.
        c.check(target);
        EXPECT_EQ(side_files(dir.path()), std::vector<std::string>{}) << "a side file was left";
        ::unlink(target.c_str());
    }
}

// A write that cannot be made whole fails and changes nothing: a loop of links, a disk with no inode
// left for the side file or no room for the new content (a private tmpfs, or a file-size limit where no
// mount can be made). The old file stays whole and no side file is left.
TEST_F(FileReadWrite, AWriteThatCannotBeMadeWholeChangesNothing) {
    ASSERT_EQ(::symlink("loop-b", (dir / "loop-a").c_str()), 0);
    ASSERT_EQ(::symlink("loop-a", (dir / "loop-b").c_str()), 0);
    EXPECT_EQ(error_of(call("file_write", {{"path", dir / "loop-a"}, {"content", "new"}})),
              "Error writing file: Too many levels of symbolic links (os error 40)");
    EXPECT_TRUE(S_ISLNK(status_of(dir / "loop-a").st_mode));
    EXPECT_EQ(side_files(dir.path()), std::vector<std::string>{});

    // getenv gives null when the variable is unset, and a std::string must not be built from null,
    // so it is tested first. The fallback has no slash, so the shell looks it up in PATH.
    const std::string runner = std::getenv("TAMRIK_COMMAND_RUNNER") ? std::getenv("TAMRIK_COMMAND_RUNNER") : "command-runner";
    struct Case {
        const char* name;
        Limits limits;
        std::size_t new_bytes;
    };
    const std::string disk = dir / "disk";
    ASSERT_EQ(::mkdir(disk.c_str(), 0700), 0);
    // 20,000 bytes fit in the 1,048,576 of the first disk, so only the lack of a third inode can
    // stop that write. 100,000 bytes exceed the 65,536 of the second, so the content itself cannot
    // fit.
    const Case cases[] = {
        // The folder and the old file take the only two inodes.
        {"no inode left", {.disk_folder = disk, .disk_bytes = 1 << 20, .disk_inodes = 2}, 20'000},
        {"no room for the new content", {.disk_folder = disk, .disk_bytes = 64 << 10}, 100'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = disk + "/old.txt";
        const std::string payload = json::write(Json{{"path", target}, {"content", std::string(c.new_bytes, 'N')}});
        // Made, written and looked at inside the child, where the private tmpfs is seen.
        const std::string script = "printf 'the old content, whole' > " + target + " && \"$0\" file_write \"$1\"; cat " + target +
                                   "; echo; ls -A " + disk;
        // After the script, sh takes the next argument as $0 and the one after it as $1: the
        // runner and its JSON, which thus needs no quoting. cat and ls follow a semicolon, so they
        // run although the write fails.
        const auto ran = run_limited(c.limits, {"/bin/sh", "-c", script, runner, payload});
        // A file-size limit can stand in for a full disk but not for a lack of inodes, so only the
        // inode case is passed over without a tmpfs.
        if (c.limits.disk_inodes && !ran.on_tmpfs) {
            std::printf("not set up here (no private tmpfs): %s\n", c.name);
            continue;
        }
        ASSERT_TRUE(ran.exited) << ran.out;
        EXPECT_NE(first_line(ran.out).find("Error writing file: "), std::string::npos) << first_line(ran.out);
        // ls -A also lists names with a leading dot, so a side file left behind would add a line.
        // The line end after the old content comes from echo, as printf writes none.
        EXPECT_EQ(after_first_line(ran.out), "the old content, whole\nold.txt\n");
        ::unlink(target.c_str());
    }
}

TEST_F(FileReadWrite, LogLines) {
    LogCapture logs;
    // Five letters but six bytes, since é takes two in UTF-8; the log counts bytes.
    write_bytes(dir / "a.txt", "héllo");
    write_bytes(dir / "b.bin", "ABCD");
    const std::string a = dir / "a.txt", b = dir / "b.bin", missing = dir / "none.txt", bad = dir / "c.bin";
    call("file_read", {{"path", a}});
    call("file_read", {{"path", b}});
    call("file_read", {{"path", missing}});
    // The record counts decoded bytes: the four symbols give 3. For the read before, 4 bytes need
    // two groups of four symbols, hence 8.
    call("file_write", {{"path", b}, {"content", "QUJD"}});
    // Content that fails to decode leaves the start record and no error record; the caller learns
    // of it from the reply.
    call("file_write", {{"path", bad}, {"content", "!!"}});
    call("file_read", {{"path", 5}});  // rejected: no record at all
    using L = spdlog::level::level_enum;
    std::vector<LogLine> expected = {
        {"file_service", L::info, "Reading file: " + a},
        {"file_service", L::info, "Text file read successfully: 6 bytes"},
        {"file_service", L::info, "Reading file: " + b},
        {"file_service", L::info, "Binary file read successfully: 4 bytes -> 8 base64 chars"},
        {"file_service", L::info, "Reading file: " + missing},
        {"file_service", L::err, "Error reading text file " + missing + ": No such file or directory (os error 2)"},
        {"file_service", L::info, "Writing to file: " + b},
        {"file_service", L::info, "File written successfully: 3 bytes"},
        {"file_service", L::info, "Writing to file: " + bad},
    };
    EXPECT_EQ(logs.lines("file_service"), expected);
}

TEST(FileCommandsArguments, BadArgumentsAreRejected) {
    // Keys are matched as spelled, so base_path does not serve for basePath. 5.0 is refused
    // although it is a whole number, because the JSON type is what counts.
    struct Case {
        const char* cmd;
        Json args;
        std::string rejection;
    } cases[] = {
        {"file_read", Json::object(), "invalid args `path` for command `file_read`: command file_read missing required key path"},
        {"file_read", {{"path", 5}}, "invalid args `path` for command `file_read`: invalid type: integer `5`, expected a string"},
        {"file_write", {{"path", "x"}}, "invalid args `content` for command `file_write`: command file_write missing required key content"},
        {"file_write", {{"path", "x"}, {"content", "y"}, {"encoding", 1}},
         "invalid args `encoding` for command `file_write`: invalid type: integer `1`, expected a string"},
        {"file_copy", {{"source", "x"}}, "invalid args `destination` for command `file_copy`: command file_copy missing required key destination"},
        {"file_find", {{"directory", "."}, {"extensions", "png"}},
         "invalid args `extensions` for command `file_find`: invalid type: string \"png\", expected a sequence"},
        {"analyze_folder_statistics", {{"base_path", "."}},
         "invalid args `basePath` for command `analyze_folder_statistics`: command analyze_folder_statistics missing required key basePath"},
        {"log_read", {{"limit", -1}}, "invalid args `limit` for command `log_read`: invalid value: integer `-1`, expected u64"},
        {"log_read", {{"limit", 5.0}}, "invalid args `limit` for command `log_read`: invalid type: floating point `5.0`, expected u64"},
        {"log_write", {{"level", "info"}, {"message", 3}},
         "invalid args `message` for command `log_write`: invalid type: integer `3`, expected a string"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(call(c.cmd, c.args)), "rejected: " + c.rejection) << c.cmd;
}

// Only regular files are read to their end or written: a pipe would hold a worker for ever and a device
// such as /dev/zero never ends. Each call runs in a child with a deadline and a memory limit, so a fault
// shows as a failed case, not as a hung or aborted test.
TEST(SpecialFiles, AreRefusedByEveryFileCommand) {
    ScratchFolder dir;
    const std::string pipe = dir / "pipe.txt";
    // With no writer at the other end, an ordinary open of a FIFO for reading already blocks,
    // before a byte is read.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // The link's own name, which ends in .bin, decides that the reply speaks of a binary file, not
    // the device it points to.
    ASSERT_EQ(::symlink("/dev/zero", (dir / "zero.bin").c_str()), 0);
    const std::string plain = dir.write("plain.txt", "plain");
    const std::string read_pipe = "not a regular file: a named pipe (FIFO) is never read";
    const std::string write_pipe = "not a regular file: a named pipe (FIFO) is never written";
    const std::string not_regular = "the source path is neither a regular file nor a symlink to a regular file";
    // file_move has to come last: it takes plain away and puts it where the pipe was, and the
    // cases before it need both.
    struct Case {
        const char* cmd;
        Json args;
        std::string error;
    } cases[] = {
        {"file_read", {{"path", pipe}}, "Error reading text file: " + read_pipe},
        {"file_read", {{"path", "/dev/zero"}}, "Error reading text file: not a regular file: a character device is never read"},
        {"file_read", {{"path", dir / "zero.bin"}},
         "Error reading binary file: not a regular file: a character device is never read"},
        {"file_write", {{"path", pipe}, {"content", "x"}}, "Error writing file: " + write_pipe},
        {"file_copy", {{"source", pipe}, {"destination", dir / "copy.txt"}}, "Error copying: " + not_regular},
        {"file_copy", {{"source", plain}, {"destination", pipe}}, "Error copying: " + write_pipe},
        {"file_move", {{"source", plain}, {"destination", pipe}}, ""},  // a rename replaces the pipe; nothing opens it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd + (" " + json::write(c.args)));
        // The memory limit, 1 << 30 bytes or one gibibyte, stops an endless read of /dev/zero that
        // is kept in memory; the 20 seconds stop a wait on the pipe.
        auto ran = run_command_limited({.memory_bytes = std::size_t{1} << 30, .deadline_seconds = 20}, c.cmd,
                                       json::write(c.args));
        ASSERT_TRUE(ran.exited) << "the call did not end (signal " << ran.signal << ")";
        const Json envelope = parse(first_line(ran.out));
        if (c.error.empty()) {
            EXPECT_TRUE(envelope["success"].get<bool>()) << ran.out;
        } else {
            EXPECT_EQ(error_of(envelope), c.error);
        }
    }
}

}  // namespace
}  // namespace tamrik
