// Two writes of one file at once (a program of its own: it replaces write() to hold them mid-write). While
// both are held the file keeps its old content whole; each then replaces it whole, the one that ends last
// winning, and no side file is left.
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/held_writes.hpp"
#include "support/io/file_replace.hpp"
#include "support/scratch_folder.hpp"

namespace tamrik {
namespace {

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

    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"shared.txt"});
}

}  // namespace
}  // namespace tamrik
