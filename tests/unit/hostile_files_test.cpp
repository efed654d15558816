// Hostile files around the commands that read and write files: a pipe or a device where an input is
// expected, a link or another file planted where the side file "<target>.part" goes, and targets whose
// permission bits their replacement must keep.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/io/file_system.hpp"
#include "support/limited_child.hpp"
#include "support/reply.hpp"
#include "support/scratch_folder.hpp"
#include "support/stand_in_server.hpp"
#include "unit/documents/images/image_test_support.hpp"
#include "web/http_service.hpp"

namespace tamrik {
namespace {

using namespace testing;

mode_t mode_of(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Calls the command; a call still open after a few seconds is a hang: the pipe's other end is then
// opened once, so that the reader blocked on it goes on and the test can report it.
Reply call_watching(const std::string& cmd, const Json& arguments, const std::string& pipe, bool& hung) {
    std::mutex mutex;
    std::condition_variable settled;
    bool done = false;
    std::thread watcher([&] {
        std::unique_lock lock(mutex);
        if (settled.wait_for(lock, std::chrono::seconds(5), [&] { return done; })) return;
        hung = true;
        const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    });
    Reply reply = call_reply(cmd, arguments);
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    settled.notify_all();
    watcher.join();
    return reply;
}

// Every reader refuses a pipe or a device at once, with the same text the CSV road gives.
TEST(HostileFiles, PipesAndDevicesAreRefusedByEveryReader) {
    ScratchFolder dir;
    struct Reader {
        std::string name;
        std::string extension;
        std::function<Json(const std::string& input)> arguments;
        bool rejects;  // the image commands reject the call; file_import answers an envelope
    };
    const auto image_request = [&](const std::string& key) {
        return [&, key](const std::string& input) {
            Json request = {{"input_path", input}, {"output_path", dir / "out.png"}};
            if (key == "image_resize") request.update({{"width", 4}, {"height", 4}});
            return Json{{"request", request}};
        };
    };
    const auto import_request = [](const std::string& input) { return Json{{"request", {{"file_path", input}}}}; };
    const Reader readers[] = {
        {"image_info", "png", [](const std::string& input) { return Json{{"request", {{"input_path", input}}}}; }, true},
        {"image_convert", "png", image_request("image_convert"), true},
        {"image_resize", "jpg", image_request("image_resize"), true},
        {"file_import", "xlsx", import_request, false},
        {"file_import", "xlsm", import_request, false},
        {"file_import", "xlsb", import_request, false},
        {"file_import", "xls", import_request, false},
        {"file_import", "ods", import_request, false},
        {"file_import", "XLSX", import_request, false},  // the format found by trying each reader
        {"file_import", "csv", import_request, false},
    };
    struct Special {
        std::string kind;
        std::function<void(const std::string& path)> make;
    };
    const Special specials[] = {
        {"a named pipe (FIFO)", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
        {"a character device", [](const std::string& path) { ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); }},
    };
    int n = 0;
    for (const Special& special : specials) {
        for (const Reader& reader : readers) {
            SCOPED_TRACE(reader.name + " ." + reader.extension + " of " + special.kind);
            const std::string input = dir / ("in" + std::to_string(n++) + "." + reader.extension);
            special.make(input);
            bool hung = false;
            const Reply reply = call_watching(reader.name, reader.arguments(input), input, hung);
            EXPECT_FALSE(hung);
            const std::string refusal = "not a regular file: " + special.kind + " is never read";
            EXPECT_EQ(reply.error(), reader.rejects ? "rejected: " + refusal : "Could not read " + input + ": " + refusal);
        }
    }
    EXPECT_FALSE(exists(dir / "out.png"));
    EXPECT_FALSE(exists(dir / "out.png.part"));
}

// A file that reports no size and may never end (/proc/self/pagemap gives gigabytes) stops at the largest
// read, and one larger than it is refused before it is read; the limit made small here.
TEST(HostileFiles, EndlessAndHugeFilesStopAtTheLargestRead) {
    ScratchFolder dir;
    constexpr std::uint64_t kLimit = 1 << 20;
    fs::testing::set_largest_read(kLimit);
    ASSERT_EQ(::symlink("/proc/self/pagemap", (dir / "endless.png").c_str()), 0);
    const auto sparse = [&](const std::string& name, std::string_view start, std::uint64_t size) {
        const std::string path = dir.write(name, start);
        EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
        return path;
    };
    sparse("huge.bin", "", kLimit + 1);
    sparse("huge.txt", "", kLimit + 1);
    sparse("huge.png", "\x89PNG\r\n\x1a\n", kLimit + 1);
    const std::string endless = "the file reports no size and gave more than 1 MiB, the most read of such a file (it may never end)";
    const std::string huge = "the file holds 1048577 bytes, more than the 1 MiB a file may hold to be read whole";
    struct Case {
        std::string cmd;
        Json arguments;
        std::string error;
    } cases[] = {
        {"file_read", {{"path", dir / "endless.png"}}, "Error reading binary file: " + endless},
        {"file_compress", {{"request", {{"input_paths", {dir / "endless.png"}}, {"output_path", dir / "endless.gz"}}}},
         "GZIP compression failed: " + endless},
        {"file_read", {{"path", dir / "huge.bin"}}, "Error reading binary file: " + huge},
        {"file_read", {{"path", dir / "huge.txt"}}, "Error reading text file: " + huge},
        {"image_info", {{"request", {{"input_path", dir / "huge.png"}}}}, "rejected: " + huge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cmd + " " + json::write(c.arguments));
        EXPECT_EQ(call_reply(c.cmd, c.arguments).error(), c.error);
    }
    fs::testing::set_largest_read(0);
    EXPECT_FALSE(exists(dir / "endless.gz"));
    EXPECT_FALSE(exists(dir / "endless.gz.part"));
}

// At the real limit, in a process that could not hold what a whole read of these files would take: a
// large file that is no image is told by its first bytes, and one too large to read is refused unread.
TEST(HostileFiles, LargeFilesAreNeverReadWhole) {
    ScratchFolder dir;
    constexpr off_t kSize = off_t{3} << 30;
    for (const char* name : {"large.png", "large.bin"}) {
        const std::string path = dir.write(name, "not a picture");
        ASSERT_EQ(::truncate(path.c_str(), kSize), 0);
    }
    struct Case {
        std::string cmd;
        Json arguments;
        std::string error;
    } cases[] = {
        {"image_info", {{"request", {{"input_path", dir / "large.png"}}}},
         "rejected: Could not decode the PNG image: the data is not a PNG file (no PNG signature)"},
        {"file_read", {{"path", dir / "large.bin"}},
         "Error reading binary file: the file holds 3221225472 bytes, more than the 1 GiB a file may hold to be read whole"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cmd);
        const auto ran = run_command_limited({.memory_bytes = std::size_t{1} << 30, .deadline_seconds = 30}, c.cmd,
                                             json::write(c.arguments));
        ASSERT_TRUE(ran.exited) << "the call did not end (signal " << ran.signal << ")";
        const std::string line = first_line(ran.out);
        EXPECT_EQ(line.starts_with("rejected: ") ? line : error_in(line), c.error);
    }
}

// The commands that write a file through "<target>.part", each with a check that the target holds what
// the command wrote.
struct Writer {
    std::string name;
    std::string target_name;
    std::function<Reply(const std::string& target)> write;
    std::function<bool(const std::string& content)> written;
};

class SideFiles : public ::testing::Test {
protected:
    void SetUp() override { previous_umask_ = ::umask(022); }
    void TearDown() override { ::umask(previous_umask_); }

    std::vector<Writer> writers() {
        const std::string source = dir_.write("source.txt", "archived text");
        const auto starts = [](std::string prefix) {
            return [prefix](const std::string& content) { return content.rfind(prefix, 0) == 0; };
        };
        const auto request = [](const char* cmd, Json request) {
            return [cmd, request](const std::string& target) {
                Json filled = request;
                filled[std::string(cmd) == "file_export" ? "file_path" : "output_path"] = target;
                return call_reply(cmd, Json{{"request", filled}});
            };
        };
        return {
            {"http_download_file", "download.bin",
             [this](const std::string& target) {
                 return call_reply("http_download_file", Json{{"url", server_.url("/file")}, {"localPath", target}});
             },
             [](const std::string& content) { return content == "downloaded body"; }},
            {"image_convert", "converted.png", request("image_convert", {{"input_path", kSdlSample}}), starts("\x89PNG")},
            {"image_resize", "resized.bmp",
             request("image_resize", {{"input_path", kSdlSample}, {"width", 8}, {"height", 8}}), starts("BM")},
            {"file_export csv", "export.csv",
             request("file_export", {{"data", Json::array({{{"a", 1}}})}, {"export_type", "csv"}}),
             [](const std::string& content) { return content == "\xEF\xBB\xBF" "a\r\n1\r\n"; }},
            {"file_export excel", "export.xlsx",
             request("file_export", {{"data", Json::array({{{"a", 1}}})}, {"export_type", "excel"}}), starts("PK")},
            {"file_compress zip", "archive.zip", request("file_compress", {{"input_paths", {source}}}), starts("PK")},
            {"file_compress gzip", "archive.gz", request("file_compress", {{"input_paths", {source}}}), starts("\x1f\x8b")},
        };
    }

    ScratchFolder dir_;
    StandInServer server_{Json{{"/file", {{"body", "downloaded body"}}}}};

private:
    mode_t previous_umask_ = 0;
};

// Whatever stands at "<target>.part" is never written through: a link to another file, a link to a
// file not there yet, a second name of another file, a pipe. The call writes a new side file of its own.
TEST_F(SideFiles, PlantedLinksAndFilesAreNeverWrittenThrough) {
    struct Plant {
        std::string what;
        std::function<void(const std::string& part, const std::string& victim)> make;
        bool victim_exists;  // false: the victim must still not exist afterwards
    };
    const Plant plants[] = {
        {"a link to another file", [](auto& part, auto& victim) { ASSERT_EQ(::symlink(victim.c_str(), part.c_str()), 0); }, true},
        {"a link to a missing file", [](auto& part, auto& victim) { ASSERT_EQ(::symlink(victim.c_str(), part.c_str()), 0); }, false},
        {"a hard link to another file", [](auto& part, auto& victim) { ASSERT_EQ(::link(victim.c_str(), part.c_str()), 0); }, true},
        {"a named pipe", [](auto& part, auto&) { ASSERT_EQ(::mkfifo(part.c_str(), 0600), 0); }, true},
        {"a leftover of an earlier call", [](auto& part, auto&) { write_bytes(part, std::string(70000, 'x')); }, true},
    };
    int n = 0;
    for (const Writer& writer : writers()) {
        for (const Plant& plant : plants) {
            SCOPED_TRACE(writer.name + " with " + plant.what + " at the side file");
            const std::string folder = dir_ / std::to_string(n++);
            const std::string target = folder + "/" + writer.target_name;
            const std::string victim = folder + "/victim.txt";
            if (plant.victim_exists) write_bytes(victim, "the victim's own content");
            else std::filesystem::create_directories(folder);
            ::chmod(folder.c_str(), 0755);
            plant.make(target + ".part", victim);
            const Reply reply = writer.write(target);
            EXPECT_TRUE(reply.success()) << reply.error();
            EXPECT_TRUE(writer.written(read_bytes(target)));
            EXPECT_FALSE(exists(target + ".part"));
            if (plant.victim_exists) {
                EXPECT_EQ(read_bytes(victim), "the victim's own content");
            } else {
                EXPECT_FALSE(exists(victim));
            }
        }
    }
}

// A target that is a pipe, a device (here through a link) or a folder is refused by every writer with the
// same words, and stays as it was; nothing is left at "<target>.part".
TEST_F(SideFiles, ATargetThatIsNoRegularFileIsRefusedAndKept) {
    std::vector<Writer> every = writers();
    const std::string source = dir_.write("copied.txt", "copied text");
    every.push_back({"file_write", "written.txt",
                     [](const std::string& target) {
                         return call_reply("file_write", Json{{"path", target}, {"content", "text"}});
                     },
                     {}});
    every.push_back({"file_copy", "copy.txt",
                     [source](const std::string& target) {
                         return call_reply("file_copy", Json{{"source", source}, {"destination", target}});
                     },
                     {}});
    struct Special {
        std::string what;
        std::function<void(const std::string& path)> make;
        std::string refusal;
        mode_t kind;  // what lstat finds there afterwards
    };
    const Special specials[] = {
        {"a named pipe", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         "not a regular file: a named pipe (FIFO) is never written", S_IFIFO},
        {"a link to a device", [](const std::string& path) { ASSERT_EQ(::symlink("/dev/null", path.c_str()), 0); },
         "not a regular file: a character device is never written", S_IFLNK},
        {"a folder", [](const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); },
         "Is a directory (os error 21)", S_IFDIR},
    };
    int n = 0;
    for (const Writer& writer : every) {
        for (const Special& special : specials) {
            SCOPED_TRACE(writer.name + " onto " + special.what);
            const std::string target = dir_ / ("special" + std::to_string(n++) + "-" + writer.target_name);
            special.make(target);
            const Reply reply = writer.write(target);
            EXPECT_FALSE(reply.success());
            EXPECT_TRUE(reply.error().ends_with(": " + special.refusal)) << reply.error();
            struct stat after {};
            ASSERT_EQ(::lstat(target.c_str(), &after), 0);
            EXPECT_EQ(after.st_mode & S_IFMT, special.kind);
            EXPECT_FALSE(exists(target + ".part"));
        }
    }
}

// A replaced file keeps its permission bits, while the side file is written too; a new file gets the
// usual 0666 less the umask.
TEST_F(SideFiles, AReplacedFileKeepsItsPermissionBits) {
    // 0664 and 0666 lose bits to the umask 022: only the kept bits put them back.
    const mode_t modes[] = {0600, 0640, 0755, 0604, 0664, 0666};
    int n = 0;
    for (const Writer& writer : writers()) {
        for (const mode_t mode : modes) {
            SCOPED_TRACE(writer.name + " replacing a file of mode " + fmt::format("{:04o}", mode));
            const std::string target = dir_ / (std::to_string(n++) + writer.target_name);
            write_bytes(target, "old");
            ASSERT_EQ(::chmod(target.c_str(), mode), 0);
            const Reply reply = writer.write(target);
            EXPECT_TRUE(reply.success()) << reply.error();
            EXPECT_TRUE(writer.written(read_bytes(target)));
            EXPECT_EQ(fmt::format("{:04o}", mode_of(target)), fmt::format("{:04o}", mode));
        }
        SCOPED_TRACE(writer.name + " writing a new file");
        const std::string fresh = dir_ / ("new-" + writer.target_name);
        EXPECT_TRUE(writer.write(fresh).success());
        EXPECT_EQ(fmt::format("{:04o}", mode_of(fresh)), "0644");
    }
}

}  // namespace
}  // namespace tamrik
