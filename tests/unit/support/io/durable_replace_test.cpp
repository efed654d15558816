// A file that replaces another reaches the disk before its rename, and the rename reaches it after: the
// order of the calls is watched through fsync and rename of this program's own, which stand in front of
// the C library's and pass every call on. The same fsync can fail the flush of a folder, as network shares
// and several FUSE mounts do: a replace that has happened is no failure for that.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "secrets/encrypted_storage.hpp"
#include "support/log_capture.hpp"
#include "support/run_command.hpp"
#include "support/io/file_system.hpp"
#include "support/io/part_file.hpp"
#include "support/settings_fixture.hpp"

namespace {

std::mutex calls_lock;
std::vector<std::string> calls;
std::string watched_folder;  // only calls on paths below it are noted
std::atomic<int> folder_sync_error{0};  // when set, the error of every flush of a folder

bool is_folder(int fd) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
}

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
    if (const int error = folder_sync_error.load(); error != 0 && is_folder(fd)) {
        errno = error;
        return -1;
    }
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

// The flush of every folder fails with the error while one of these stands.
class FolderSyncFails {
public:
    explicit FolderSyncFails(int error) { folder_sync_error = error; }
    ~FolderSyncFails() { folder_sync_error = 0; }
};

struct FolderError {
    int error;
    bool logged;  // an I/O error is worth a log line; a folder that takes no flush is not
};
constexpr FolderError kFolderErrors[] = {{EINVAL, false}, {ENOTSUP, false}, {EROFS, false}, {EIO, true}};

void expect_logged_as(const LogCapture& log, const FolderError& folder_error, const std::string& folder) {
    const auto lines = log.texts("file_system");
    if (!folder_error.logged) {
        EXPECT_TRUE(lines.empty()) << lines.front();
        return;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "error The folder \"" + folder +
                            "\" could not be flushed after a file was replaced in it: Input/output error (os error 5)");
}

TEST(DurableReplace, APartFileThatReplacedItsTargetSucceedsWhateverItsFolderSays) {
    for (const auto& folder_error : kFolderErrors) {
        SCOPED_TRACE(folder_error.error);
        ScratchFolder dir;
        const std::string target = dir.write("target.txt", "old");
        auto part = PartFile::create(target);
        ASSERT_TRUE(part) << part.error().text;
        ASSERT_FALSE(fs::write_all(part->fd(), "new"));
        const LogCapture log;
        {
            const FolderSyncFails fails(folder_error.error);
            const auto failed = part->commit();
            EXPECT_FALSE(failed) << failed->text;
        }
        EXPECT_EQ(read_bytes(target), "new");
        EXPECT_FALSE(std::filesystem::exists(target + ".part"));
        expect_logged_as(log, folder_error, dir.path());
    }
}

TEST(DurableReplace, TheSettingsFileThatWasReplacedIsStoredWhateverItsFolderSays) {
    for (const auto& folder_error : kFolderErrors) {
        SCOPED_TRACE(folder_error.error);
        SettingsFolder folder;
        ASSERT_FALSE(encrypted_storage::save_storage(encrypted_storage::SecureStorage{}));
        const LogCapture log;
        std::string reply;
        {
            const FolderSyncFails fails(folder_error.error);
            reply = call_command("secure_storage_set", std::string(R"({"request":{"key":"lang","value":"de"}})")).printed();
        }
        EXPECT_TRUE(reply.starts_with(R"({"success":true,"data":true,"error":null,)")) << reply;
        const auto stored = call_command("secure_storage_get", std::string(R"({"request":{"key":"lang"}})")).printed();
        EXPECT_TRUE(stored.starts_with(R"({"success":true,"data":"de",)")) << stored;
        EXPECT_NE(folder.python_read().find("\"de\""), std::string::npos) << folder.python_read();
        expect_logged_as(log, folder_error, folder.folder());
    }
}

}  // namespace
}  // namespace tamrik
