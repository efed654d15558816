// The exit and a write into a file itself (a program of its own: it ends every write of the process, and
// replaces write() to hold one mid-write). A file of two names is written where it is; the exit waits for
// such a write in flight however short its grace, so that it never leaves the file cut short, and refuses
// one that begins after it, leaving that file as it was.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/held_writes.hpp"
#include "support/io/file_replace.hpp"
#include "support/io/part_file.hpp"
#include "support/scratch_folder.hpp"

namespace tamrik {
namespace {

TEST(FileReplaceExit, WaitsForAWriteInPlaceAndRefusesOneBegunAfterIt) {
    testing::ScratchFolder scratch;
    const std::string old_content = "the old content, whole";
    const std::string in_flight = scratch.file("in-flight.txt"), late = scratch.file("late.txt");
    for (const auto& file : {in_flight, late}) {
        testing::write_bytes(file, old_content);
        ASSERT_EQ(::link(file.c_str(), (file + ".second-name").c_str()), 0);
    }
    const std::string content(1 << 16, 'N');

    std::future<Status> write;  // waited for after the hold has gone, which lets the write go on
    testing::WriteHold held("in-flight.txt");
    write = std::async(std::launch::async, [&] { return replace_file(in_flight, content); });
    held.wait_held();

    // What the exit leaves: the file as it stands once the exit's wait is over.
    auto exit = std::async(std::launch::async, [&] {
        PartFile::end_writes(std::chrono::milliseconds(0));
        return testing::read_bytes(in_flight);
    });
    // The exit has begun once a new file can no longer be written.
    const std::string probe = scratch.file("probe.txt");
    while (!replace_file(probe, "x")) std::this_thread::yield();

    const auto refused = replace_file(late, "new");
    EXPECT_EQ(refused.value_or(Failure{"<written>"}).text, PartFile::kExitingText) << "a write in place began after the exit";
    EXPECT_EQ(testing::read_bytes(late), old_content);

    held.release();
    EXPECT_FALSE(write.get());
    EXPECT_EQ(exit.get(), content) << "the exit did not wait for the write in place";
}

}  // namespace
}  // namespace tamrik
