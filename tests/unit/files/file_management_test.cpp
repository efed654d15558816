// file_create_dir, file_delete, file_copy and file_move: their texts and log lines, links, a copy onto
// the source itself, moves across two file systems of this machine, and sources that cannot be removed.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <memory>

#include <gtest/gtest.h>

#include "files/file_service.hpp"
#include "support/file_fixtures.hpp"

namespace tamrik {
namespace {

using namespace testing;
using L = spdlog::level::level_enum;

// stat follows links, so a link to a folder counts as a folder. st is read only after stat
// succeeded; a missing path gives false.
bool fs_is_dir(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Keeps the permission bits with set-user-id, set-group-id and sticky, and drops the file type. A
// path that stat cannot reach gives 0, so a comparison with a mode such as 0751 fails for a
// missing file.
mode_t mode_of(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class FileManagement : public ::testing::Test {
protected:
    ScratchFolder dir;
};

TEST_F(FileManagement, CreateDir) {
    write_bytes(dir / "plain", "");
    ::mkdir((dir / "exists").c_str(), 0755);
    // The path with a NUL inside is built with its length, 3, because the constructor without a
    // length stops at the NUL and would ask for "x". An existing folder and an empty path count as
    // success.
    struct Case {
        std::string path;
        std::string error;  // empty: success
    } cases[] = {
        {dir / "exists", ""},
        {dir / "a/b/c", ""},
        {dir / "trailing/", ""},
        {"", ""},
        {dir / "plain", "Error creating directory: File exists (os error 17)"},
        {dir / "plain/sub", "Error creating directory: Not a directory (os error 20)"},
        {std::string("x\0y", 3), "Error creating directory: file name contained an unexpected NUL byte"},
    };
    for (const auto& c : cases) {
        Json reply = call("file_create_dir", {{"path", c.path}});
        if (c.error.empty()) {
            EXPECT_EQ(data_of(reply), "Directory created successfully") << c.path;
            // The empty path names no folder: stat on it fails, so only the reply can be checked.
            if (!c.path.empty()) {
                EXPECT_TRUE(fs_is_dir(c.path)) << c.path;
            }
        } else {
            EXPECT_EQ(error_of(reply), c.error) << c.path;
        }
    }
    LogCapture logs;
    call("file_create_dir", {{"path", dir / "new"}});
    call("file_create_dir", {{"path", dir / "plain"}});
    // / binds tighter than +, so each path is joined first and then added to the text. The failed
    // call leaves a start record and an error record that names the path, while its reply gives
    // only the reason.
    EXPECT_EQ(logs.lines("file_service"),
              (std::vector<LogLine>{{"file_service", L::info, "Creating directory: " + dir / "new"},
                                    {"file_service", L::info, "Directory created successfully: " + dir / "new"},
                                    {"file_service", L::info, "Creating directory: " + dir / "plain"},
                                    {"file_service", L::err,
                                     "Error creating directory " + dir / "plain" + ": File exists (os error 17)"}}));
}

TEST_F(FileManagement, DeleteFilesTreesAndLinks) {
    write_bytes(dir / "keep/inside.txt", "kept");
    write_bytes(dir / "tree/a/b/c.txt", "");
    write_bytes(dir / "tree/top.txt", "");
    // This link leads out of the tree. A recursive delete that went through it would remove
    // keep/inside.txt, which is read after the loop.
    ASSERT_EQ(::symlink((dir / "keep").c_str(), (dir / "tree/a/link_out").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "keep").c_str(), (dir / "folder_link").c_str()), 0);
    // Nothing exists at the target, so a delete that looked through the link would report a
    // missing path; it has to look at the link itself.
    ASSERT_EQ(::symlink("nowhere", (dir / "dangling").c_str()), 0);
    write_bytes(dir / "file.txt", "");
    for (const char* name : {"tree", "folder_link", "dangling", "file.txt"}) {
        EXPECT_EQ(data_of(call("file_delete", {{"path", dir / name}})), "Deleted successfully") << name;
        EXPECT_FALSE(exists(dir / name)) << name;
    }
    // Links were removed as links: what they pointed at is untouched.
    EXPECT_EQ(read_bytes(dir / "keep/inside.txt"), "kept");

    LogCapture logs;
    EXPECT_EQ(error_of(call("file_delete", {{"path", dir / "missing"}})), "Error deleting: No such file or directory (os error 2)");
    EXPECT_EQ(data_of(call("file_delete", {{"path", dir / "keep"}})), "Deleted successfully");
    EXPECT_EQ(logs.lines("file_service"),
              (std::vector<LogLine>{{"file_service", L::info, "Deleting: " + dir / "missing"},
                                    {"file_service", L::err,
                                     "Error deleting " + dir / "missing" + ": No such file or directory (os error 2)"},
                                    {"file_service", L::info, "Deleting: " + dir / "keep"},
                                    {"file_service", L::info, "Deleted successfully: " + dir / "keep"}}));
}

TEST_F(FileManagement, DeleteWithoutRights) {
    ::mkdir((dir / "sealed").c_str(), 0755);
    // Removing a name needs write permission on its folder, not on the file, so mode 0755 on
    // sealed is enough to stop another user.
    write_bytes(dir / "sealed/file.txt", "x");
    write_bytes(dir / "sealed/sub/deep.txt", "x");
    // Runs in a child without root's rights, because root could delete whatever the modes say. One
    // string comes back from it, so the two replies are joined by a newline and split again below.
    auto text = run_as_nobody([&] {
        return file_service::file_delete(dir / "sealed/file.txt").to_json() + "\n" +
               file_service::file_delete(dir / "sealed").to_json();
    });
    ASSERT_TRUE(text) << "the child without root's rights failed or died";
    auto newline = text->find('\n');
    EXPECT_EQ(error_in(text->substr(0, newline)), "Error deleting: Permission denied (os error 13)");
    EXPECT_EQ(error_in(text->substr(newline + 1)), "Error deleting: Permission denied (os error 13)");
    EXPECT_TRUE(exists(dir / "sealed/file.txt"));
    // The deepest file is still there, so the refused delete of the whole tree did not remove part
    // of it before it failed.
    EXPECT_TRUE(exists(dir / "sealed/sub/deep.txt"));
}

TEST_F(FileManagement, Copy) {
    write_bytes(dir / "src.txt", "source bytes");
    ::chmod((dir / "src.txt").c_str(), 0751);
    write_bytes(dir / "empty", "");
    // 32 bytes, longer than the 12 of the source, so a copy that did not cut the old file would
    // leave a tail behind "source bytes".
    write_bytes(dir / "old.txt", "an older and much longer content");
    ::chmod((dir / "old.txt").c_str(), 0600);
    ::mkdir((dir / "folder").c_str(), 0755);
    ASSERT_EQ(::symlink("src.txt", (dir / "src_link").c_str()), 0);

    // p and p/q do not exist yet, so the copy has to make both. The count is that of "source
    // bytes": 6 + 1 + 5 = 12.
    EXPECT_EQ(data_of(call("file_copy", {{"source", dir / "src.txt"}, {"destination", dir / "p/q/copy.txt"}})),
              "Copied successfully (12 bytes)");
    EXPECT_EQ(read_bytes(dir / "p/q/copy.txt"), "source bytes");
    EXPECT_EQ(mode_of(dir / "p/q/copy.txt"), 0751u);

    // The link is followed: the 12 bytes of its target are copied, not the link. The existing
    // destination also takes the source's mode, 0600 becoming 0751.
    EXPECT_EQ(data_of(call("file_copy", {{"source", dir / "src_link"}, {"destination", dir / "old.txt"}})),
              "Copied successfully (12 bytes)");
    EXPECT_EQ(read_bytes(dir / "old.txt"), "source bytes");
    EXPECT_EQ(mode_of(dir / "old.txt"), 0751u);

    // The refusal of a folder carries no "Error copying: " prefix, while the other three do.
    // /dev/null exists and can be opened, so it is its file type that is refused.
    struct Case {
        std::string source;
        std::string destination;
        std::string error;
    } cases[] = {
        {dir / "folder", dir / "x/y/z", "file_copy only supports files, not directories"},
        {dir / "missing", dir / "m.txt", "Error copying: No such file or directory (os error 2)"},
        {"/dev/null", dir / "null.txt",
         "Error copying: the source path is neither a regular file nor a symlink to a regular file"},
        {dir / "src.txt", dir / "folder", "Error copying: Is a directory (os error 21)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(call("file_copy", {{"source", c.source}, {"destination", c.destination}})), c.error) << c.source;
    EXPECT_FALSE(exists(dir / "x"));  // a refused folder makes not even the destination's parent

    LogCapture logs;
    EXPECT_EQ(data_of(call("file_copy", {{"source", dir / "empty"}, {"destination", dir / "empty2"}})),
              "Copied successfully (0 bytes)");
    call("file_copy", {{"source", dir / "missing"}, {"destination", dir / "m.txt"}});
    call("file_copy", {{"source", dir / "folder"}, {"destination", dir / "f2"}});
    // The refused folder leaves its start record and no error record, unlike the missing source,
    // which leaves both.
    EXPECT_EQ(logs.lines("file_service"),
              (std::vector<LogLine>{
                  {"file_service", L::info, "Copying file: " + dir / "empty" + " -> " + dir / "empty2"},
                  {"file_service", L::info, "Copied successfully: 0 bytes"},
                  {"file_service", L::info, "Copying file: " + dir / "missing" + " -> " + dir / "m.txt"},
                  {"file_service", L::err, "Error copying " + dir / "missing" + " -> " + dir / "m.txt" +
                                               ": No such file or directory (os error 2)"},
                  {"file_service", L::info, "Copying file: " + dir / "folder" + " -> " + dir / "f2"},
              }));
}

TEST_F(FileManagement, CopyOntoItselfKeepsTheFile) {
    // The content is read back after each case: opening the destination with truncation before
    // noticing that it is the source would leave an empty file.
    const std::string content(100000, 'k');
    write_bytes(dir / "data/file.txt", content);
    ASSERT_EQ(::symlink("file.txt", (dir / "data/link").c_str()), 0);
    // A hard link has another path but the same device and inode, so resolving paths cannot tell
    // that the two are one file; their status has to be compared.
    ASSERT_EQ(::link((dir / "data/file.txt").c_str(), (dir / "data/hard").c_str()), 0);
    const std::string refused = "Error copying: the source and destination are the same file; nothing was copied";
    struct Case {
        std::string source;
        std::string destination;
    } cases[] = {
        {dir / "data/file.txt", dir / "data/file.txt"},
        {dir / "data/file.txt", dir / "data/../data/./file.txt"},
        {dir / "data/file.txt", dir / "data/link"},
        {dir / "data/link", dir / "data/file.txt"},
        {dir / "data/hard", dir / "data/file.txt"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(call("file_copy", {{"source", c.source}, {"destination", c.destination}})), refused)
            << c.source << " -> " << c.destination;
        EXPECT_EQ(read_bytes(dir / "data/file.txt"), content) << c.source << " -> " << c.destination;
    }
}

// Two folders on different file systems of this machine, when it has two that we may write.
struct TwoDevices {
    // Both are set or both are null, so testing first is enough. The pointers own the folders,
    // which must live as long as they are used.
    std::unique_ptr<ScratchFolder> first, second;
};
// Tries the candidates in ordered pairs and takes the first whose st_dev differs and where a
// scratch folder can be made on both sides. With /dev/shm on device 24 and the other two on device
// 8, that pair is /dev/shm and the temporary folder.
TwoDevices two_devices() {
    char cwd[PATH_MAX];
    std::vector<std::string> candidates = {"/dev/shm", std::filesystem::temp_directory_path().string()};
    if (::getcwd(cwd, sizeof cwd)) candidates.push_back(cwd);
    TwoDevices out;
    for (const auto& a : candidates) {
        for (const auto& b : candidates) {
            struct stat sa, sb;
            // A candidate paired with itself has equal st_dev and drops out here, as does a folder
            // that stat cannot reach.
            if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0 || sa.st_dev == sb.st_dev) continue;
            auto first = std::make_unique<ScratchFolder>(a);
            auto second = std::make_unique<ScratchFolder>(b);
            if (first->ok() && second->ok()) return {std::move(first), std::move(second)};
        }
    }
    return out;
}

TEST_F(FileManagement, MoveWithinOneFileSystem) {
    write_bytes(dir / "a.txt", "moved");
    write_bytes(dir / "tree/inner.txt", "inner");
    // The occupant matters: rename may replace an empty folder, but it fails onto one with
    // content.
    write_bytes(dir / "full/occupant", "");
    ::mkdir((dir / "other").c_str(), 0755);
    LogCapture logs;
    EXPECT_EQ(data_of(call("file_move", {{"source", dir / "a.txt"}, {"destination", dir / "new/dir/b.txt"}})), "Moved successfully");
    EXPECT_EQ(read_bytes(dir / "new/dir/b.txt"), "moved");
    EXPECT_FALSE(exists(dir / "a.txt"));
    EXPECT_EQ(data_of(call("file_move", {{"source", dir / "tree"}, {"destination", dir / "renamed"}})), "Moved successfully");
    EXPECT_EQ(read_bytes(dir / "renamed/inner.txt"), "inner");
    EXPECT_EQ(logs.lines("file_service"),
              (std::vector<LogLine>{{"file_service", L::info, "Moving: " + dir / "a.txt" + " -> " + dir / "new/dir/b.txt"},
                                    {"file_service", L::info, "Moved successfully"},
                                    {"file_service", L::info, "Moving: " + dir / "tree" + " -> " + dir / "renamed"},
                                    {"file_service", L::info, "Moved successfully"}}));
    logs.clear();

    // A folder whose rename fails is refused whatever the reason; a missing source fails at the copy.
    EXPECT_EQ(error_of(call("file_move", {{"source", dir / "other"}, {"destination", dir / "full"}})),
              "Cannot move directory across devices");
    EXPECT_TRUE(exists(dir / "other"));
    EXPECT_EQ(error_of(call("file_move", {{"source", dir / "missing"}, {"destination", dir / "m"}})),
              "Error moving: No such file or directory (os error 2)");
    EXPECT_EQ(logs.lines("file_service"),
              (std::vector<LogLine>{{"file_service", L::info, "Moving: " + dir / "other" + " -> " + dir / "full"},
                                    {"file_service", L::info, "Moving: " + dir / "missing" + " -> " + dir / "m"},
                                    {"file_service", L::err, "Error moving " + dir / "missing" + " -> " + dir / "m" +
                                                                 ": No such file or directory (os error 2)"}}));
}

TEST(FileMove, AcrossFileSystems) {
    auto devices = two_devices();
    if (!devices.first) GTEST_SKIP() << "this machine has only one writable file system among /dev/shm, the "
                                        "temporary folder and the current folder";
    const ScratchFolder& from = *devices.first;
    const ScratchFolder& to = *devices.second;
    write_bytes(from / "file.bin", "cross-device content");
    ::chmod((from / "file.bin").c_str(), 0640);
    write_bytes(from / "folder/inside.txt", "");

    LogCapture logs;
    // rename cannot cross file systems, so this move goes through a copy and then the removal of
    // the source; that is why content and mode are both checked at the new place.
    EXPECT_EQ(data_of(call("file_move", {{"source", from / "file.bin"}, {"destination", to / "sub/file.bin"}})),
              "Moved successfully");
    EXPECT_FALSE(exists(from / "file.bin"));
    EXPECT_EQ(read_bytes(to / "sub/file.bin"), "cross-device content");
    EXPECT_EQ(mode_of(to / "sub/file.bin"), 0640u);
    // After a fallback copy there is no success record.
    EXPECT_EQ(logs.lines("file_service"),
              (std::vector<LogLine>{{"file_service", L::info, "Moving: " + from / "file.bin" + " -> " + to / "sub/file.bin"}}));

    EXPECT_EQ(error_of(call("file_move", {{"source", from / "folder"}, {"destination", to / "folder"}})),
              "Cannot move directory across devices");
    EXPECT_TRUE(exists(from / "folder/inside.txt"));
    EXPECT_FALSE(exists(to / "folder"));

    // A source in a folder the mover may not change is copied but stays.
    write_bytes(from / "sealed/kept.txt", "both stay");
    ::chmod((from / "sealed").c_str(), 0755);
    // The child can read kept.txt and write into the destination folder, but it cannot unlink from
    // sealed, which has mode 0755 and another owner. The move thus gets through the copy and fails
    // at the removal.
    auto text = run_as_nobody([&] { return file_service::file_move(from / "sealed/kept.txt", to / "kept.txt").to_json(); });
    ASSERT_TRUE(text) << "the child without root's rights failed or died";
    // The reply is an error although the copy is complete, so a caller must not take the error to
    // mean that the destination is absent.
    EXPECT_EQ(error_in(*text), "Copied but could not remove source: Permission denied (os error 13)");
    EXPECT_EQ(read_bytes(from / "sealed/kept.txt"), "both stay");
    EXPECT_EQ(read_bytes(to / "kept.txt"), "both stay");
}

}  // namespace
}  // namespace tamrik
