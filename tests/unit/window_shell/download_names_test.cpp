// Where the app's own downloads land: one plain name of the suggestion, never over a name that exists,
// written in a folder of their own that takes nothing else with it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "download_names.hpp"

namespace window_shell {
namespace {

namespace fs = std::filesystem;

// Only the text after the last slash or backslash counts, so "C:\\Users\\x\\evil.desktop" becomes
// "evil.desktop". Control characters are dropped, and dots and spaces are stripped from the front,
// which keeps a download from becoming a hidden file. When nothing is left, as with ".." or
// "dir/", the name is "download". Names are held to 200 bytes, not characters.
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

// Each test works in a folder of its own under the test temp directory. The process id in its name
// keeps test processes running at the same time apart.
class DownloadFolder : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::path(::testing::TempDir()) / ("downloads-" + std::to_string(getpid()));
        fs::create_directories(folder_);
    }
    // remove_all deletes symbolic links themselves and does not follow them, so the links these
    // tests make cannot lead it elsewhere.
    void TearDown() override { fs::remove_all(folder_); }
    void make(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }
    static std::string read(const fs::path& path) {
        std::ifstream in(path);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // The names in the folder, a trailing "/" on folders.
    std::set<std::string> names() const {
        // A set makes the comparison independent of the order in which directory_iterator yields
        // the entries, which is unspecified.
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder_))
            found.insert(entry.path().filename().string() + (entry.is_directory() ? "/" : ""));
        return found;
    }
    fs::path folder_;
};

// The cases share one folder and their order matters: the second "archive.tar.gz" is numbered
// because the first took the name. The number goes before the last extension only, and the leading
// dot of ".profile" does not start an extension.
TEST_F(DownloadFolder, MovesOntoTheFirstFreeNameAndLeavesOthersAlone) {
    make(folder_ / "report.pdf", "user");
    make(folder_ / "report (1).pdf", "user too");
    fs::create_directories(folder_ / "folder");
    // The link's target does not exist, so a check that follows links would call this name free.
    // It must still count as taken.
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
        {".profile", ".profile"},
        {".profile", ".profile (1)"},
    };
    for (const auto& c : cases) {
        const auto source = folder_ / "source";
        // The source holds the case's name as its text, so reading the destination shows that this
        // very file arrived there.
        make(source, c.name);
        const auto moved = move_to_free_name(source.string(), folder_.string(), c.name);
        ASSERT_TRUE(moved) << c.name;
        EXPECT_EQ(*moved, (folder_ / c.path).string());
        EXPECT_EQ(read(*moved), c.name);
        EXPECT_FALSE(fs::exists(source));
    }
    EXPECT_EQ(read(folder_ / "report.pdf"), "user");
    EXPECT_EQ(read(folder_ / "report (1).pdf"), "user too");
    EXPECT_TRUE(fs::is_directory(folder_ / "folder"));
    EXPECT_TRUE(fs::is_symlink(folder_ / "link.txt"));
}

TEST_F(DownloadFolder, APrivateFolderRemovesOnlyWhatItHolds) {
    const auto outside = folder_ / "target.txt";
    make(outside, "user");
    // Taken after target.txt is made, so equality at the end means the private folder is gone and
    // its neighbours are still there.
    const auto before = names();
    std::string made;
    {
        auto own = PrivateFolder::make(folder_.string());
        ASSERT_TRUE(own);
        made = own->path();
        EXPECT_EQ(fs::path(made).parent_path(), folder_);
        // Masked to the permission bits, the mode must be exactly 0700: nothing for the group or
        // for others.
        EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all);
        // What the engine leaves there when a download fails: its file, its backup, and a link out.
        make(fs::path(made) / "report.pdf.wkdownload", "part");
        make(fs::path(made) / "report.pdf.wkdownload~", "backup");
        // Removing the folder must delete this link and leave its target; the read of target.txt
        // at the end checks that.
        fs::create_symlink(outside, fs::path(made) / "other.pdf.wkdownload");
        // Both objects are destroyed at the end of this block, and the one moved to is the one
        // that removes the folder.
        auto moved = std::move(*own);  // the moved-from one removes nothing
    }
    EXPECT_FALSE(fs::exists(made));
    EXPECT_EQ(names(), before);
    EXPECT_EQ(read(outside), "user");
}

TEST_F(DownloadFolder, AKeptPrivateFolderStaysWithWhatItHolds) {
    std::string kept;
    {
        auto own = PrivateFolder::make(folder_.string());
        ASSERT_TRUE(own);
        make(fs::path(own->path()) / "complete.pdf", "whole");
        // After keep() the destructor leaves the folder in place, and the caller holds its path.
        kept = own->keep();
    }
    EXPECT_EQ(read(fs::path(kept) / "complete.pdf"), "whole");
}

}  // namespace
}  // namespace window_shell
