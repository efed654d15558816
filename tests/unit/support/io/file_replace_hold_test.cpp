// Two writes of one file at once (a program of its own: it replaces write() to hold them mid-write). While
// both are held the file keeps its old content whole; each then replaces it whole, the one that ends last
// winning, and no side file is left. A write killed mid-write leaves the old file whole, and its side file
// goes with the next write of the file.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/held_writes.hpp"
#include "support/io/file_replace.hpp"
#include "support/scratch_folder.hpp"

namespace tamrik {
namespace {

std::vector<std::string> names_in(const testing::ScratchFolder& scratch) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path()))
        names.push_back(entry.path().filename().string());
    return names;
}

TEST(FileReplaceHold, TwoWritesOfOneFileEachReplaceItWhole) {
    testing::ScratchFolder scratch;
    const std::string target = scratch.file("shared.txt");
    const std::string old_content = "the old content, whole";
    testing::write_bytes(target, old_content);
    const std::string first(1 << 16, 'A'), second(1 << 10, 'B');

    std::future<Status> first_write, second_write;  // waited for after the holds have gone
    testing::WriteHold first_held("shared.txt");
    first_write = std::async(std::launch::async, [&] { return replace_file(target, first); });
    first_held.wait_held();
    testing::WriteHold second_held("shared.txt");
    second_write = std::async(std::launch::async, [&] { return replace_file(target, second); });
    second_held.wait_held();
    EXPECT_EQ(testing::read_bytes(target), old_content) << "a write in flight changed the file";

    first_held.release();
    EXPECT_FALSE(first_write.get());
    EXPECT_EQ(testing::read_bytes(target), first);
    second_held.release();
    EXPECT_FALSE(second_write.get());
    EXPECT_EQ(testing::read_bytes(target), second) << "the write that ended last was lost";

    EXPECT_EQ(names_in(scratch), std::vector<std::string>{"shared.txt"});
}

TEST(FileReplaceHold, TheSideFileOfAKilledWriteGoesWithTheNextWrite) {
    testing::ScratchFolder scratch;
    const std::string target = scratch.file("crashed.txt");
    testing::write_bytes(target, "the old content, whole");
    int made[2];
    ASSERT_EQ(::pipe(made), 0);
    const pid_t writer = ::fork();
    if (writer == 0) {
        // Held in its write for ever, once it has told that its side file stands.
        testing::WriteHold held(scratch.path().filename().string());
        ::close(made[0]);
        std::thread([&] {
            held.wait_held();
            (void)!::write(made[1], "h", 1);
        }).detach();
        (void)replace_file(target, "never written whole");
        ::_exit(0);
    }
    ::close(made[1]);
    char told = 0;
    EXPECT_EQ(::read(made[0], &told, 1), 1);
    ::close(made[0]);
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    EXPECT_EQ(testing::read_bytes(target), "the old content, whole");
    EXPECT_EQ(names_in(scratch).size(), 2u) << "the killed write left its side file";

    EXPECT_FALSE(replace_file(target, "new"));
    EXPECT_EQ(testing::read_bytes(target), "new");
    EXPECT_EQ(names_in(scratch), std::vector<std::string>{"crashed.txt"});
}

}  // namespace
}  // namespace tamrik
