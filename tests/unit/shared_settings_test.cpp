// The settings file that every shell of the user shares: shells changing it at the same time, each a
// process of its own calling the real commands, lose no update; a change waits for another shell's lock
// on the file and gives up after its limit.
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "secrets/encrypted_storage.hpp"
#include "secrets/storage_change.hpp"
#include "support/io/unique_fd.hpp"
#include "support/reply.hpp"
#include "support/settings_fixture.hpp"

namespace tamrik {
namespace {

using namespace testing;
namespace es = encrypted_storage;

// One shell: the command runner making `count` calls of the command one after the other.
struct Shell {
    std::string cmd;
    std::string payload;  // "{i}" is replaced by the call's number
    // Also the number of reply lines expected from the shell afterwards.
    int count;
};

struct Started {
    pid_t pid = -1;
    std::string output;  // the file its replies go to, one a line
};

// Only starts the process and does not wait for it, so that several can run at once; replies_of
// has to be called later to collect it.
Started start(const Shell& shell, const ScratchFolder& scratch, int index) {
    Started started;
    // The index gives each shell its own file, as a shared one would be truncated by every start.
    started.output = scratch / ("shell" + std::to_string(index) + ".out");
    const std::string runner = env_path("TAMRIK_COMMAND_RUNNER").string();
    const std::string count = std::to_string(shell.count);
    // posix_spawn wants pointers to non-const text and a null pointer at the end. The runner path
    // and the count are kept in named strings so that their pointers stay valid until the call.
    std::vector<char*> argv = {const_cast<char*>(runner.c_str()), const_cast<char*>(shell.cmd.c_str()),
                               const_cast<char*>(shell.payload.c_str()), const_cast<char*>("--repeat"),
                               const_cast<char*>(count.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The file is opened as descriptor 1 in the child alone, which leaves the test's own standard
    // output as it is.
    posix_spawn_file_actions_addopen(&actions, 1, started.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The child is given this process's environment. A failure comes back as the returned error
    // number, hence the comparison with 0.
    EXPECT_EQ(posix_spawn(&started.pid, runner.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    return started;
}

std::vector<std::string> replies_of(const Started& started) {
    int status = 0;
    ::waitpid(started.pid, &status, 0);
    // A shell killed by a signal fails the first half and one that ends with an error code the
    // second. The wait has to come before the reading, or the last replies might not be in the
    // file yet.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::vector<std::string> replies;
    std::istringstream lines(read_bytes(started.output));
    for (std::string line; std::getline(lines, line);) replies.push_back(line);
    return replies;
}

// The key is pasted in unescaped, so it must hold nothing JSON would need escaped. A "{i}" in it
// stays for the runner to fill in.
std::string set_payload(const std::string& key) {
    return R"({"request":{"key":")" + key + R"(","value":"v"}})";
}

TEST(SharedSettings, ShellsChangingTheFileAtOnceLoseNoUpdate) {
    struct Case {
        std::string what;
        std::vector<std::string> seeded;  // keys set before the shells start
        std::vector<Shell> shells;
        std::set<std::string> keys;  // the keys there afterwards
        std::optional<std::string> text_model;
    };
    // Numbers from 0, like the runner's calls: numbered("a", 3) gives a0, a1 and a2.
    const auto numbered = [](const std::string& prefix, int count) {
        std::set<std::string> keys;
        for (int i = 0; i < count; ++i) keys.insert(prefix + std::to_string(i));
        return keys;
    };
    // The first set is taken by value so that it can be extended and returned without touching the
    // caller's.
    const auto joined = [](std::set<std::string> a, const std::set<std::string>& b) {
        a.insert(b.begin(), b.end());
        return a;
    };
    // In the last case the ten deletes remove exactly the seeded d0 to d9, leaving a0 to a14. The
    // model is set ten times by a single shell, one call after the other, so its last value is
    // model-9 however the shells interleave.
    const std::vector<Case> cases = {
        {"two shells, 20 sets each", {},
         {{"secure_storage_set", set_payload("a{i}"), 20}, {"secure_storage_set", set_payload("b{i}"), 20}},
         joined(numbered("a", 20), numbered("b", 20)), std::nullopt},
        {"five shells, 8 sets each", {},
         {{"secure_storage_set", set_payload("a{i}"), 8}, {"secure_storage_set", set_payload("b{i}"), 8},
          {"secure_storage_set", set_payload("c{i}"), 8}, {"secure_storage_set", set_payload("d{i}"), 8},
          {"secure_storage_set", set_payload("e{i}"), 8}},
         joined(joined(joined(numbered("a", 8), numbered("b", 8)), joined(numbered("c", 8), numbered("d", 8))),
                numbered("e", 8)),
         std::nullopt},
        {"sets beside deletes and a model name",
         {"d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8", "d9"},
         {{"secure_storage_set", set_payload("a{i}"), 15},
          {"secure_storage_delete", R"({"request":{"key":"d{i}"}})", 10},
          {"keyring_set_gemini_text_model", R"({"request":{"model":"model-{i}"}})", 10}},
         numbered("a", 15), "model-9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SettingsFolder folder;
        // The call returns an error if there is one, so a false result means success.
        for (const std::string& key : c.seeded) ASSERT_FALSE(es::set_custom_value(key, "v", std::nullopt));
        std::vector<Started> started;
        // All shells are started before the first is waited for; waiting inside this loop would
        // run them one by one and test nothing.
        for (std::size_t i = 0; i < c.shells.size(); ++i) started.push_back(start(c.shells[i], folder.scratch(), int(i)));
        for (std::size_t i = 0; i < started.size(); ++i) {
            const auto replies = replies_of(started[i]);
            ASSERT_EQ(replies.size(), std::size_t(c.shells[i].count));
            for (const std::string& reply : replies) EXPECT_EQ(error_in(reply), "<success>") << reply;
        }
        auto stored = es::load_storage();
        ASSERT_TRUE(stored) << stored.error().text;
        std::set<std::string> keys;
        for (const auto& [key, value] : stored->custom_data) keys.insert(key);
        // Equality catches losses both ways: an overwritten set leaves a key missing, and an
        // overwritten delete leaves one of the seeded keys behind.
        EXPECT_EQ(keys, c.keys);
        EXPECT_EQ(stored->gemini_text_model, c.text_model);
    }
}

// Another shell in the middle of its change: the lock file beside the settings file, held here.
class OtherShellsLock {
public:
    OtherShellsLock() {
        auto settings = es::storage_path();
        EXPECT_TRUE(settings);
        path_ = *settings + std::string(es::kLockFileSuffix);
        // O_CREAT is needed because no change has been made in the folder yet, so the lock file
        // may not exist.
        fd_ = UniqueFd(::open(path_.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600));
        // A flock belongs to the open file, not to the process, so it also blocks a command in
        // this same process that opens the lock file for itself.
        EXPECT_EQ(::flock(fd_.get(), LOCK_EX), 0);
    }
    const std::string& path() const { return path_; }
    // Closing the only descriptor gives up the lock, so no separate unlock is needed.
    void release() { fd_.reset(); }

private:
    std::string path_;
    UniqueFd fd_;
};

TEST(SharedSettings, AChangeWaitsForAnotherShellWithinItsLimit) {
    using std::chrono::milliseconds;
    struct Case {
        std::string what;
        milliseconds limit;
        std::optional<milliseconds> released_after;  // none: held throughout
    } cases[] = {
        {"released after 0.3 s", milliseconds(5000), milliseconds(300)},
        {"held throughout", milliseconds(400), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SettingsFolder folder;
        // The limit is shared by the whole process and outlives the round, which is why the test
        // puts the default back at its end.
        es::testing::set_lock_wait_limit(c.limit);
        OtherShellsLock other;
        std::thread releaser;
        // The lock has to be released from a second thread, since this one is held up inside the
        // command. The thread uses locals of this round by reference and so must be joined before
        // they go.
        if (c.released_after) releaser = std::thread([&] {
            std::this_thread::sleep_for(*c.released_after);
            other.release();
        });
        const auto start = std::chrono::steady_clock::now();
        const Reply reply = call_reply("secure_storage_set", parse(set_payload("k")));
        // Measured before the join, so that it covers only the command and not the wait for the
        // releasing thread.
        const auto took = std::chrono::steady_clock::now() - start;
        // In the round without a release no thread was started and there is nothing to join; a
        // thread still joinable when destroyed would end the program.
        if (releaser.joinable()) releaser.join();
        if (c.released_after) {
            EXPECT_TRUE(reply.success()) << reply.error();
            // Success alone would not show that the lock was respected; the change must also have
            // taken at least the 300 ms for which it was held.
            EXPECT_GE(took, *c.released_after);
            EXPECT_EQ(es::get_custom_value(es::load_storage()->custom_data, std::nullopt, "k"), "v");
        } else {
            // The 0.4 seconds in the text is this round's limit of 400 ms, so the message reports
            // the limit in force and not the default.
            EXPECT_EQ(reply.error(), "Failed to store value: Failed to write encrypted file: another shell kept the "
                                     "settings locked for the 0.4 seconds a change waits (its lock file \"" +
                                         other.path() + "\" stayed in use); try again when it has finished");
            EXPECT_GE(took, c.limit);
            // Giving up happens before anything is written, so the settings file was never
            // created.
            EXPECT_FALSE(exists(folder.file()));
        }
    }
    es::testing::set_lock_wait_limit(es::kLockWaitLimit);
}

// A lock file that cannot be opened (a link planted in its place, a folder there) fails the change: made
// unlocked, it could lose another shell's update. The settings stay as they were.
TEST(SharedSettings, AChangeFailsWhenTheLockFileCannotBeOpened) {
    struct Case {
        std::string what;
        std::function<void(const std::string& lock)> plant;
        std::string reason;
    };
    // The link's target need not exist: the error is about the link itself, which shows that it is
    // not followed to create a file elsewhere.
    const Case cases[] = {
        {"a link", [](const std::string& lock) { ASSERT_EQ(::symlink("elsewhere", lock.c_str()), 0); },
         "Too many levels of symbolic links (os error 40)"},
        {"a folder", [](const std::string& lock) { ASSERT_EQ(::mkdir(lock.c_str(), 0700), 0); },
         "Is a directory (os error 21)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SettingsFolder folder;
        ASSERT_FALSE(es::set_custom_value("kept", "v", std::nullopt));
        const std::string before = read_bytes(folder.file());
        const std::string lock = folder.file() + std::string(es::kLockFileSuffix);
        // The lock file left by the first change is still there, as this unlink must succeed; it
        // has to go before something else can take its name.
        ASSERT_EQ(::unlink(lock.c_str()), 0);
        c.plant(lock);
        const Reply reply = call_reply("secure_storage_set", parse(set_payload("k")));
        EXPECT_EQ(reply.error(), "Failed to store value: Failed to write encrypted file: the settings lock file \"" +
                                     lock + "\" cannot be opened (" + c.reason + "); the settings were not changed");
        EXPECT_EQ(read_bytes(folder.file()), before);
    }
}

}  // namespace
}  // namespace tamrik
