// A file that replaces another reaches the disk before its rename, and the rename reaches it after: the
// order of the calls is watched through fsync and rename of this program's own, which stand in front of
// the C library's and pass every call on.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "secrets/encrypted_storage.hpp"
#include "support/io/file_system.hpp"
#include "support/io/part_file.hpp"
#include "support/settings_fixture.hpp"

namespace {

std::mutex calls_lock;
std::vector<std::string> calls;
std::string watched_folder;  // only calls on paths below it are noted

std::string path_of(int fd) {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string();
}

void note(const std::string& call, const std::string& path) {
    std::lock_guard hold(calls_lock);
    if (!watched_folder.empty() && path.rfind(watched_folder, 0) == 0)
        calls.push_back(call + " " + path.substr(watched_folder.size()));
}

}  // namespace

extern "C" int fsync(int fd) {
    static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
    note("fsync", path_of(fd));
    return real(fd);
}

extern "C" int rename(const char* from, const char* to) noexcept {
    static const auto real = reinterpret_cast<int (*)(const char*, const char*)>(::dlsym(RTLD_NEXT, "rename"));
    note("rename", std::string(from) + " ->");
    return real(from, to);
}

namespace tamrik {
namespace {

using namespace testing;

// Starts noting the calls on paths in `folder` (a real path: the descriptors' names are real paths).
void watch(const std::string& folder) {
    std::lock_guard hold(calls_lock);
    calls.clear();
    watched_folder = std::filesystem::canonical(folder).string();
}

std::vector<std::string> watched() {
    std::lock_guard hold(calls_lock);
    watched_folder.clear();
    return calls;
}

TEST(DurableReplace, APartFileIsFlushedBeforeItsRenameAndItsFolderAfter) {
    ScratchFolder dir;
    const std::string target = dir.write("target.txt", "old");
    watch(dir.path());
    auto part = PartFile::create(target);
    ASSERT_TRUE(part) << part.error().text;
    ASSERT_FALSE(fs::write_all(part->fd(), "new"));
    ASSERT_FALSE(part->commit());
    EXPECT_EQ(watched(), (std::vector<std::string>{"fsync /target.txt.part", "rename /target.txt.part ->", "fsync "}));
    EXPECT_EQ(read_bytes(target), "new");
}

TEST(DurableReplace, TheSettingsFileIsFlushedBeforeItsRenameAndItsFolderAfter) {
    SettingsFolder folder;
    ASSERT_FALSE(encrypted_storage::save_storage(encrypted_storage::SecureStorage{}));
    watch(folder.folder());
    ASSERT_FALSE(encrypted_storage::save_storage(encrypted_storage::SecureStorage{}));
    const auto seen = watched();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_TRUE(seen[0].starts_with("fsync /secure_storage.enc.") && seen[0].ends_with(".tmp")) << seen[0];
    EXPECT_TRUE(seen[1].starts_with("rename /secure_storage.enc.") && seen[1].ends_with(".tmp ->")) << seen[1];
    EXPECT_EQ(seen[2], "fsync ");
}

}  // namespace
}  // namespace tamrik
