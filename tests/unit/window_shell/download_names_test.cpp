// Where the app's own downloads land: one plain name of the suggestion, never over a name that exists.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "download_names.hpp"

namespace window_shell {
namespace {

namespace fs = std::filesystem;

TEST(DownloadNames, ReducesTheSuggestionToOnePlainName) {
    const struct {
        std::string suggested;
        std::string name;
    } cases[] = {
        {"report.pdf", "report.pdf"},
        {"../../.bashrc", "bashrc"},
        {"/etc/profile", "profile"},
        {"C:\\Users\\x\\evil.desktop", "evil.desktop"},
        {"a\nb\tc\x7f.txt", "abc.txt"},
        {"  . .hidden ", "hidden"},
        {"..", "download"},
        {"", "download"},
        {"dir/", "download"},
        {std::string(300, 'x'), std::string(200, 'x')},
        // Cut before a character, never inside one: 199 bytes and a two-byte letter.
        {std::string(199, 'x') + "\xc3\xa9" + "tail", std::string(199, 'x')},
    };
    for (const auto& c : cases) EXPECT_EQ(plain_file_name(c.suggested), c.name) << c.suggested;
}

class ReserveFile : public ::testing::Test {
protected:
    void SetUp() override { folder_ = fs::path(::testing::TempDir()) / ("downloads-" + std::to_string(getpid())); }
    void TearDown() override { fs::remove_all(folder_); }
    void make(const std::string& name, const std::string& text) {
        fs::create_directories(folder_);
        std::ofstream(folder_ / name) << text;
    }
    std::string read(const std::string& name) {
        std::ifstream in(folder_ / name);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    fs::path folder_;
};

TEST_F(ReserveFile, TakesTheFirstFreeNameAndLeavesOthersAlone) {
    make("report.pdf", "user");
    make("report (1).pdf", "user too");
    fs::create_directories(folder_ / "folder");
    fs::create_symlink("/nonexistent", folder_ / "link.txt");
    const struct {
        std::string name;
        std::string path;
    } cases[] = {
        {"report.pdf", "report (2).pdf"},
        {"folder", "folder (1)"},
        {"link.txt", "link (1).txt"},
        {"archive.tar.gz", "archive.tar.gz"},
        {"archive.tar.gz", "archive.tar (1).gz"},
    };
    for (const auto& c : cases) {
        const auto file = reserve_file(folder_.string(), c.name);
        ASSERT_TRUE(file) << c.name;
        EXPECT_EQ(file->path, (folder_ / c.path).string());
        EXPECT_EQ(fs::file_size(file->path), 0u);
    }
    EXPECT_EQ(read("report.pdf"), "user");
    EXPECT_EQ(read("report (1).pdf"), "user too");
    EXPECT_TRUE(fs::is_directory(folder_ / "folder"));
    EXPECT_TRUE(fs::is_symlink(folder_ / "link.txt"));
}

TEST_F(ReserveFile, RemovesOnlyTheFileItMade) {
    const auto file = reserve_file(folder_.string(), "partial.bin");
    ASSERT_TRUE(file);
    // Another file under the name since (the reserved one moved away, still holding its inode): it stays.
    fs::rename(file->path, folder_ / "moved.bin");
    make("partial.bin", "someone else's");
    remove_reserved(*file);
    EXPECT_EQ(read("partial.bin"), "someone else's");
    // Still the reserved one: it goes.
    const auto own = reserve_file(folder_.string(), "own.bin");
    ASSERT_TRUE(own);
    remove_reserved(*own);
    EXPECT_FALSE(fs::exists(own->path));
}

}  // namespace
}  // namespace window_shell
