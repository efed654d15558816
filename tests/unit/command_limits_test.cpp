// Limits of the commands: how long a writer waits for a side file that another writer holds, and the
// inputs refused with a clear text instead of being cut, passed on empty or misreported (a target or a
// clipboard text holding a NUL, an empty target, a payload nested deeper than the JSON reader goes).
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "documents/images/image_save.hpp"
#include "support/io/part_file.hpp"
#include "support/io/unique_fd.hpp"
#include "support/reply.hpp"
#include "support/scratch_folder.hpp"
#include "unit/documents/images/image_test_support.hpp"

namespace tamrik {
namespace {

using namespace testing;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Another writer's side file: created and locked as a writer holds it, until released.
class HeldSideFile {
public:
    explicit HeldSideFile(const std::string& target) : path_(target + ".part") {
        write_bytes(path_, "another writer's data");
        fd_ = UniqueFd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
        EXPECT_EQ(::flock(fd_.get(), LOCK_EX), 0);
    }
    void release() {
        ::unlink(path_.c_str());
        fd_.reset();
    }

private:
    std::string path_;
    UniqueFd fd_;
};

std::string busy_text(const std::string& target) {
    return "another call is writing \"" + target + "\" at this moment (its temporary file \"" + target +
           ".part\" is in use); try again when it has finished";
}

std::string gave_up_text(const std::string& target, const std::string& seconds) {
    return "another call kept writing \"" + target + "\" for the " + seconds + " this call waits (its temporary file \"" +
           target + ".part\" stayed in use); try again when it has finished";
}

// A writer that waits for a held side file gives up after its limit with a clear text, and goes on as
// soon as the other writer is done within it; a writer that does not wait fails at once.
TEST(SideFileWaits, AWaitGivesUpAfterItsLimit) {
    ScratchFolder dir;
    struct Case {
        std::string what;
        milliseconds limit;
        std::optional<milliseconds> released_after;  // none: held for the whole call
        std::string error;                            // empty: the call succeeds
    };
    const std::string target = dir / "out.png";
    const Case cases[] = {
        {"held throughout, no waiting", milliseconds(0), std::nullopt, busy_text(target)},
        {"held throughout, waiting 0.4 s", milliseconds(400), std::nullopt, gave_up_text(target, "0.4 seconds")},
        {"held throughout, waiting 1 s", milliseconds(1000), std::nullopt, gave_up_text(target, "1 second")},
        {"released after 0.2 s of a 5 s wait", milliseconds(5000), milliseconds(200), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HeldSideFile held(target);
        // Timed from before the releaser starts, so that the call cannot have begun late and taken less.
        const auto start = Clock::now();
        std::thread releaser;
        if (c.released_after) releaser = std::thread([&] {
            std::this_thread::sleep_for(*c.released_after);
            held.release();
        });
        auto part = PartFile::create(target, c.limit);
        const auto took = Clock::now() - start;
        if (releaser.joinable()) releaser.join();
        if (c.error.empty()) {
            // Went on once released, not at its limit: it would have given up with a text then.
            ASSERT_TRUE(part) << part.error().text;
            EXPECT_GE(took, *c.released_after);
        } else {
            ASSERT_FALSE(part);
            EXPECT_EQ(part.error().text, c.error);
            EXPECT_GE(took, c.limit);
        }
    }
}

// image_convert and image_resize wait for a held side file as long as their own limit (shortened here).
TEST(SideFileWaits, ImageOutputGivesUpAfterTheImageLimit) {
    ScratchFolder dir;
    image::testing::set_target_wait_limit(milliseconds(300));
    const std::string target = dir / "out.png";
    HeldSideFile held(target);
    for (const std::string cmd : {"image_convert", "image_resize"}) {
        SCOPED_TRACE(cmd);
        Json request = {{"input_path", kSdlSample}, {"output_path", target}, {"width", 4}, {"height", 4}};
        const auto start = Clock::now();
        const Reply reply = call_reply(cmd, Json{{"request", request}});
        EXPECT_GE(Clock::now() - start, milliseconds(300));
        EXPECT_EQ(reply.error(), "rejected: " + gave_up_text(target, "0.3 seconds"));
        EXPECT_FALSE(exists(target));
    }
    held.release();
    EXPECT_TRUE(call_reply("image_convert", Json{{"request", {{"input_path", kSdlSample}, {"output_path", target}}}}).success());
    image::testing::set_target_wait_limit(image::kTargetWaitLimit);
}

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Inputs that cannot be carried whole or mean nothing are refused with a text that says so.
TEST(RefusedInputs, TextsThatCannotBeCarriedWhole) {
    const std::string nul("a\0b", 3);
    struct Case {
        std::string cmd;
        std::string payload;  // JSON text
        std::string answer;   // the error of the envelope, or "rejected: ..."
    } cases[] = {
        {"shell_open", R"({"target":""})", "Error opening '': the target is empty: pass a URL, a file or a folder"},
        {"shell_open", R"({"target":"a\u0000b"})",
         "Error opening '" + nul + "': the target holds a NUL character, which no URL or path can hold"},
        {"clipboard_write_text", R"({"text":"a\u0000b"})",
         "Error writing to clipboard: the text holds a NUL character, which the desktop's clipboard cannot carry"},
        // Nested too deep: the reader's own text, for the command's first argument.
        {"file_read", R"({"path":)" + nested(200) + "}",
         "rejected: invalid args `path` for command `file_read`: recursion limit exceeded at line 1 column 135"},
        {"file_import", R"({"request":{"file_path":)" + nested(300) + "}}",
         "rejected: invalid args `request` for command `file_import`: recursion limit exceeded at line 1 column 150"},
        {"secure_storage_set", R"({"request":)" + nested(128) + "}",
         "rejected: invalid args `request` for command `secure_storage_set`: recursion limit exceeded at line 1 column "
         "138"},
        // Within the limit the value is decoded as usual.
        {"file_read", R"({"path":)" + nested(126) + "}",
         "rejected: invalid args `path` for command `file_read`: invalid type: sequence, expected a string"},
        // Other unreadable payloads say what is wrong with them too.
        {"file_read", R"({"path":"x",})",
         "rejected: invalid args `path` for command `file_read`: trailing comma at line 1 column 13"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cmd + " " + c.payload.substr(0, 60));
        const CallResult result = call_command(c.cmd, c.payload);
        const std::string printed = result.printed();
        EXPECT_EQ(printed.rfind("rejected: ", 0) == 0 ? printed : error_in(printed), c.answer);
    }
}

}  // namespace
}  // namespace tamrik
