// PartFile's creators when the new side file cannot be given the bits of the file it replaces (a program
// of its own: it stands in for fchmod, for every change of bits in the process). The call fails with the
// system's text and leaves no side file. When the exit has cancelled the write in the meantime, it has
// removed the side file itself, and the name may be someone else's by now: that file stays.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "support/io/part_file.hpp"
#include "support/scratch_folder.hpp"

namespace {

enum class Chmod {
    Passes,
    Fails,
    // The exit cancels the write in flight (removing its side file), another process makes a file of its
    // own at the freed name, and then the change of bits fails.
    FailsAfterTheExitFreedTheName,
};
Chmod chmod_behaviour = Chmod::Passes;
// Why the foreign file could not be made, when it could not.
std::string foreign_file_failure;

constexpr char kForeignBytes[] = "another process's file";

std::string path_of(int fd) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    char path[4096];
    const ssize_t length = ::readlink(link.c_str(), path, sizeof path);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

void make_foreign_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        foreign_file_failure = "no foreign file at \"" + path + "\": " + std::strerror(errno);
        return;
    }
    if (::write(fd, kForeignBytes, sizeof kForeignBytes - 1) != static_cast<ssize_t>(sizeof kForeignBytes - 1))
        foreign_file_failure = "the foreign file was cut short";
    ::close(fd);
}

}  // namespace

extern "C" int fchmod(int fd, mode_t mode) noexcept {
    switch (chmod_behaviour) {
    case Chmod::Passes:
        return static_cast<int>(::syscall(SYS_fchmod, fd, mode));
    case Chmod::Fails:
        break;
    case Chmod::FailsAfterTheExitFreedTheName: {
        const std::string path = path_of(fd);
        tamrik::PartFile::end_writes(std::chrono::milliseconds(0));
        make_foreign_file(path);
        break;
    }
    }
    errno = EPERM;
    return -1;
}

namespace tamrik {
namespace {

// The change of bits fails while this stands.
class ChmodFailing {
public:
    explicit ChmodFailing(Chmod behaviour) { chmod_behaviour = behaviour; }
    ~ChmodFailing() { chmod_behaviour = Chmod::Passes; }
    ChmodFailing(const ChmodFailing&) = delete;
    ChmodFailing& operator=(const ChmodFailing&) = delete;
};

struct Creator {
    const char* name;
    Result<PartFile> (*create)(const std::string& target);
};
const Creator kCreators[] = {
    {"create", [](const std::string& target) { return PartFile::create(target); }},
    {"create_beside", &PartFile::create_beside},
};

constexpr char kTargetName[] = "target.txt";
constexpr mode_t kTargetBits = 0640;

// An existing target, so that the side file is given its bits.
std::string make_target(const testing::ScratchFolder& scratch) {
    const std::string target = scratch.write(kTargetName, "old");
    ::chmod(target.c_str(), kTargetBits);
    return target;
}

// Every file in the folder but the target, with its bytes.
std::map<std::string, std::string> files_beside_target(const testing::ScratchFolder& scratch) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path()))
        if (entry.path().filename() != kTargetName)
            files[entry.path().filename().string()] = testing::read_bytes(entry.path().string());
    return files;
}

TEST(PartFileChmod, AFailedChangeOfBitsFailsWithTheSystemsTextAndLeavesNoSideFile) {
    for (const auto& creator : kCreators) {
        SCOPED_TRACE(creator.name);
        testing::ScratchFolder scratch;
        const std::string target = make_target(scratch);
        {
            const ChmodFailing failing(Chmod::Fails);
            const auto part = creator.create(target);
            ASSERT_FALSE(part.has_value());
            EXPECT_THAT(part.error().text, ::testing::HasSubstr(std::strerror(EPERM)));
        }
        EXPECT_THAT(files_beside_target(scratch), ::testing::IsEmpty());

        // Nothing of the failed write stands in the way of the next.
        auto part = creator.create(target);
        ASSERT_TRUE(part.has_value()) << part.error().text;
        ASSERT_EQ(::write(part->fd(), "new", 3), 3);
        const auto failed = part->commit();
        ASSERT_FALSE(failed) << failed->text;
        EXPECT_EQ(testing::read_bytes(target), "new");
        struct stat status {};
        ASSERT_EQ(::stat(target.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, kTargetBits);
        EXPECT_THAT(files_beside_target(scratch), ::testing::IsEmpty());
    }
}

TEST(PartFileChmod, AWriteTheExitCancelledLeavesTheFileNowAtItsSideFilesName) {
    for (const auto& creator : kCreators) {
        SCOPED_TRACE(creator.name);
        testing::ScratchFolder scratch;
        const std::string target = make_target(scratch);
        // The exit ends the writes of a process once: each creator meets it in a process of its own.
        const auto outcome = testing::run_in_child(
            [&] {
                const ChmodFailing failing(Chmod::FailsAfterTheExitFreedTheName);
                const auto part = creator.create(target);
                if (!foreign_file_failure.empty()) return foreign_file_failure;
                return part.has_value() ? std::string("created") : part.error().text;
            },
            false);
        ASSERT_TRUE(outcome.has_value());
        EXPECT_THAT(*outcome, ::testing::HasSubstr(std::strerror(EPERM)));

        // The foreign file, alone beside the target and whole.
        EXPECT_THAT(files_beside_target(scratch),
                    ::testing::ElementsAre(::testing::Pair(::testing::_, std::string(kForeignBytes))));
        EXPECT_EQ(testing::read_bytes(target), "old");
    }
}

}  // namespace
}  // namespace tamrik
