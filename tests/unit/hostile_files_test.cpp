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

// A replaced file keeps its permission bits, while the side file is written too; a new file gets the
// usual 0666 less the umask.
TEST_F(SideFiles, AReplacedFileKeepsItsPermissionBits) {
    const mode_t modes[] = {0600, 0640, 0755, 0604};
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
