// The exit's end of the writes in flight (a program of its own: it ends every write of the process). A
// write that finishes within the grace replaces its target; one still running after it loses its side
// file, cannot replace its target any more, and no write starts from then on.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/io/part_file.hpp"
#include "support/scratch_folder.hpp"

namespace tamrik {
namespace {

void write_text(const PartFile& part, const std::string& text) {
    ASSERT_EQ(::write(part.fd(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

TEST(PartFileExit, WritesFinishWithinTheGraceOrAreCancelled) {
    testing::ScratchFolder scratch;
    const std::string finishing = scratch.file("finishing.txt"), stuck = scratch.file("stuck.txt");
    for (const auto& target : {finishing, stuck}) testing::write_bytes(target, "old");

    // The finishing write commits once the exit has begun waiting; the stuck one is still open after it.
    std::promise<void> exit_began;
    auto finishing_write = std::async(std::launch::async, [&, part = PartFile::create(finishing)]() mutable {
        EXPECT_TRUE(part.has_value());
        write_text(part.value(), "new");
        exit_began.get_future().wait();
        return part.value().commit();
    });
    auto stuck_part = PartFile::create(stuck);
    ASSERT_TRUE(stuck_part.has_value());
    write_text(stuck_part.value(), "half");

    // The grace outlasts the finishing write's commit by far: it writes three bytes.
    std::thread exit([&] { EXPECT_EQ(PartFile::end_writes(std::chrono::seconds(3)), 1u); });
    // A write begun now is refused: the exit has begun once no side file can be made any more.
    while (PartFile::create(scratch.file("late.txt")).has_value()) std::this_thread::yield();
    EXPECT_EQ(PartFile::create(scratch.file("late.txt")).error().text, PartFile::kExitingText);
    exit_began.set_value();
    EXPECT_FALSE(finishing_write.get()) << "a write that ends within the grace commits";
    exit.join();

    EXPECT_EQ(testing::read_bytes(finishing), "new");
    EXPECT_FALSE(std::filesystem::exists(stuck + ".part"));
    const auto refused = stuck_part.value().commit();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->text, PartFile::kExitingText);
    EXPECT_EQ(testing::read_bytes(stuck), "old");
    EXPECT_FALSE(std::filesystem::exists(scratch.file("late.txt") + ".part"));
}

}  // namespace
}  // namespace tamrik
