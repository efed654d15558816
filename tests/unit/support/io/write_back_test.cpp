// The part file hands what is written to the disk while it is written: the watcher starts the write of
// a large file before its commit, leaves a small one to the final flush, and lets go of the file (its
// own descriptor of it) once the writer is done.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/io/buffered_output.hpp"
#include "support/io/part_file.hpp"
#include "support/io/write_back.hpp"
#include "support/scratch_folder.hpp"
#include "support/threads_refused.hpp"

namespace tamrik {
namespace {

using namespace std::chrono_literals;

template <typename Condition>
bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The process's open descriptors of the file at `path` (also after it was moved or removed).
int descriptors_of(const std::string& path) {
    struct stat file {};
    if (::stat(path.c_str(), &file) != 0) return -1;
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        struct stat open {};
        if (::stat(entry.path().c_str(), &open) == 0 && open.st_dev == file.st_dev && open.st_ino == file.st_ino)
            ++count;
    }
    return count;
}

// First in this program: the watcher's thread starts with the first file watched in the process (and the
// next test shows that a later file has it started).
TEST(WriteBackTest, APartFileIsWrittenWhenTheWatchersThreadIsRefused) {
    testing::ScratchFolder folder;
    const std::string target = folder / "refused.bin";
    {
        const testing::ThreadsRefused refused;
        auto part = PartFile::create(target);
        ASSERT_TRUE(part.has_value()) << part.error().text;
        EXPECT_EQ(refused.refused(), 1);
        EXPECT_EQ(descriptors_of(part->path()), 1) << "the watcher has no descriptor of a file it cannot watch";
        ASSERT_EQ(write_all(part->fd(), "bytes"), std::nullopt);
        ASSERT_EQ(part->commit(), std::nullopt);
    }
    EXPECT_EQ(testing::read_bytes(target), "bytes");
    EXPECT_FALSE(std::filesystem::exists(target + ".part"));
}

TEST(WriteBackTest, ALargePartFileGoesToTheDiskBeforeItsCommit) {
    testing::ScratchFolder folder;
    const std::string target = folder / "large.bin";
    const std::string piece(1 << 20, 'x');
    {
        auto part = PartFile::create(target);
        ASSERT_TRUE(part.has_value()) << part.error().text;
        const auto before = testing::write_back_starts();
        for (int i = 0; i < 32; ++i) ASSERT_EQ(write_all(part->fd(), piece), std::nullopt);
        EXPECT_TRUE(eventually([&] { return testing::write_back_starts() > before; }));
        EXPECT_EQ(descriptors_of(part->path()), 2);  // the writer's and the watcher's own
        ASSERT_EQ(part->commit(), std::nullopt);
    }
    EXPECT_EQ(std::filesystem::file_size(target), 32u << 20);
    EXPECT_TRUE(eventually([&] { return descriptors_of(target) == 0; }));
}

TEST(WriteBackTest, ASmallPartFileIsLeftToTheFinalFlush) {
    testing::ScratchFolder folder;
    const std::string target = folder / "small.bin";
    auto part = PartFile::create(target);
    ASSERT_TRUE(part.has_value()) << part.error().text;
    const auto before = testing::write_back_starts();
    ASSERT_EQ(write_all(part->fd(), std::string(1 << 20, 'y')), std::nullopt);
    std::this_thread::sleep_for(300ms);  // several of the watcher's looks
    EXPECT_EQ(testing::write_back_starts(), before);
    ASSERT_EQ(part->commit(), std::nullopt);
}

}  // namespace
}  // namespace tamrik
