// http_download_file against a scripted loopback server: the body streamed to "<target>.part" and moved
// onto the target only when complete; failures before the head leave no side file, failures while
// streaming remove it; the time limit (shortened here) on the first answer and on silence mid-body; a
// large download on its way to the disk before it ends.
#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "support/reply.hpp"
#include "support/io/write_back.hpp"
#include "support/stand_in_server.hpp"
#include "support/text/base64.hpp"
#include "support/zlib_fixture.hpp"
#include "web/http_service.hpp"
#include "web/transfer.hpp"

namespace tamrik {
namespace {

using namespace testing;

// The bytes the stand-in server generates for body_size: 0, 1, ..., 255 over and over.
std::string generated(std::size_t size) {
    // Must match the server's pattern byte for byte. A lost chunk of 65536 bytes is 256 whole
    // rounds of the pattern and would leave the rest looking right; it shows in the length, which
    // comparing the strings checks as well.
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(i % 256);
    return out;
}

class HttpDownloadTest : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite: from then on the client accepts certificates
    // of the test authority alone, which is what lets OverVerifiedTls tell its two servers apart.
    static void SetUpTestSuite() { transfer::testing::trust_only(TestCertificates::get().ca()); }
    // The limit is shared by the whole process and the time limit test lowers it to 1 second
    // without putting it back, so it is set again before each test.
    void SetUp() override { http_service::testing::set_download_time_limit(std::chrono::seconds(30)); }

    static Reply download(const std::string& url, const std::string& path) {
        return call_reply("http_download_file", Json{{"url", url}, {"localPath", path}});
    }
    // GoogleTest builds a new fixture object for each test, so no test sees the files of another.
    ScratchFolder folder;
};

TEST_F(HttpDownloadTest, StreamsIntoNewFoldersAndLeavesOnlyTheTarget) {
    // 5 MiB in pieces of 64 KiB is 80 writes, so the body cannot arrive as one piece.
    StandInServer server(Json{{"/big", {{"body_size", 5 << 20}, {"chunk", 65536}}}, {"/empty", {{"body", ""}}}});
    LogCapture log;
    // None of a, b and c exists yet; the command has to make all three before it can open the side
    // file.
    const std::string target = folder / "a/b/c/file.bin";
    auto reply = download(server.url("/big"), target);
    ASSERT_TRUE(reply.success()) << reply.error();
    EXPECT_EQ(reply.data(), "File downloaded to: " + target);
    EXPECT_EQ(read_bytes(target), generated(5 << 20));
    EXPECT_FALSE(exists(target + ".part"));
    // Compared as a whole list, so an extra line would fail too. It has to be read before the
    // second download, which adds lines of its own.
    EXPECT_EQ(log.texts("http_service"),
              (std::vector<std::string>{"info Downloading file from " + server.url("/big") + " to " + target,
                                        "info File downloaded successfully: " + target}));
    EXPECT_EQ(StandInServer::header(server.requests().back(), "user-agent"), std::string(http_service::kDownloadUserAgent));

    // An empty body still makes the file; a bare relative name needs no folder.
    const std::string empty = folder / "empty.txt";
    ASSERT_TRUE(download(server.url("/empty"), empty).success());
    EXPECT_EQ(read_bytes(empty), "");
}

// The body comes in pieces for about a second, so the part file's watcher looks at it many times.
// The file holds the body as the server sent it: in its Content-Encoding (as `curl -o` saves it), but
// without a Transfer-Encoding, which only carried it.
TEST_F(HttpDownloadTest, SavesTheBodyInItsContentEncodingWithoutItsTransferEncoding) {
    const std::string page = generated(100000);
    // In zlib's window bits 15 is the largest window, and adding 16 asks for a gzip wrapper
    // instead of a zlib one.
    const std::string gzip = zlib_deflate(page, 15 + 16);
    // Both routes send the same gzip bytes and differ in the header that names the coding. The
    // second has no Content-Length, which HTTP does not allow next to a Transfer-Encoding.
    StandInServer server(Json{{"/content", {{"headers", {{"Content-Encoding", "gzip"}}}, {"body_b64", base64::encode(gzip)}}},
                              {"/transfer",
                               {{"headers", {{"Transfer-Encoding", "gzip"}}}, {"body_b64", base64::encode(gzip)}, {"no_length", true}}}});
    ASSERT_TRUE(download(server.url("/content"), folder / "content.bin").success());
    EXPECT_TRUE(read_bytes(folder / "content.bin") == gzip);
    ASSERT_TRUE(download(server.url("/transfer"), folder / "transfer.bin").success());
    EXPECT_TRUE(read_bytes(folder / "transfer.bin") == page);
}

TEST_F(HttpDownloadTest, ALargeDownloadGoesToTheDiskWhileItArrives) {
    // 48 pieces of 1 MiB with 0.02 seconds between them take nearly a second, which gives
    // write-back time to start before the body ends.
    StandInServer server(Json{{"/large", {{"body_size", 48 << 20}, {"chunk", 1 << 20}, {"pause", 0.02}}}});
    const std::string target = folder / "large.bin";
    // The counter runs on through the process, so the test looks at its growth. The growth has a
    // lower bound and no exact value, because it depends on timing.
    const auto before = tamrik::testing::write_back_starts();
    ASSERT_TRUE(download(server.url("/large"), target).success());
    EXPECT_GE(tamrik::testing::write_back_starts() - before, 2u);
    EXPECT_EQ(read_bytes(target), generated(48 << 20));
}

TEST_F(HttpDownloadTest, ALeftoverSideFileIsOverwrittenAndAnOldTargetReplaced) {
    StandInServer server(Json{{"/f", {{"body", "new content"}}}});
    const std::string target = folder / "f.txt";
    write_bytes(target, "old");
    // Far longer than the 11 bytes of the new body: were the side file opened without being
    // emptied, a tail of x's would move onto the target with it.
    write_bytes(target + ".part", std::string(100000, 'x'));
    ASSERT_TRUE(download(server.url("/f"), target).success());
    EXPECT_EQ(read_bytes(target), "new content");
    EXPECT_FALSE(exists(target + ".part"));
}

TEST_F(HttpDownloadTest, FailuresBeforeTheBodyCreateNoSideFile) {
    StandInServer server(Json{{"/missing", {{"status", 404}, {"body", "not here"}}},
                              {"/odd", {{"status", 599}}},
                              {"/partial", {{"status", 206}, {"body", "art"}, {"headers", {{"Content-Range", "bytes 1-3/9"}}}}},
                              {"/no-content", {{"status", 204}}},
                              {"/to-file", {{"status", 302}, {"headers", {{"Location", "file:///etc/hostname"}}}}}});
    std::string closed;
    {
        // The server lives only to obtain a port. It is gone at the end of this block, so a
        // connection to that address is refused.
        StandInServer gone(Json::object());
        closed = gone.url("/");
    }
    struct Case {
        std::string url;
        // Left empty for the refused redirect, the closed port and the text that is no URL, whose
        // wording after the prefix is not fixed here.
        std::string error;  // empty: only the prefix is fixed
    } cases[] = {
        {server.url("/missing"), "Error downloading file: HTTP error: 404 Not Found"},
        {server.url("/odd"), "Error downloading file: HTTP error: 599 <unknown status code>"},
        // No range was asked for: only a 200 holds the whole file.
        {server.url("/partial"), "Error downloading file: HTTP error: 206 Partial Content: the server sent no whole "
                                 "file, so the file is left as it was"},
        {server.url("/no-content"), "Error downloading file: HTTP error: 204 No Content: the server sent no whole "
                                    "file, so the file is left as it was"},
        {"ftp://127.0.0.1/x", "Error downloading file: URL scheme \"ftp\" is not supported: use an http:// or https:// URL"},
        {server.url("/to-file"), ""},
        {closed, ""},
        {"no url at all", ""},
    };
    const std::string target = folder / "kept.txt";
    // All rows share this target, so a single failure that touched it would show in its own row
    // and in those after it.
    write_bytes(target, "precious");
    LogCapture log;
    for (const auto& c : cases) {
        auto reply = download(c.url, target);
        EXPECT_FALSE(reply.success()) << c.url;
        if (!c.error.empty()) {
            EXPECT_EQ(reply.error(), c.error);
        }
        EXPECT_TRUE(reply.error().starts_with("Error downloading file: ")) << reply.error();
        EXPECT_EQ(read_bytes(target), "precious") << c.url;
        EXPECT_FALSE(exists(target + ".part")) << c.url;
        // 24 is the length of "Error downloading file: ". The log line carries the same cause as
        // the reply, with the URL put in front of it.
        EXPECT_EQ(log.texts("http_service").back(),
                  "error Error downloading file from " + c.url + ": " + reply.error().substr(24));
    }
}

TEST_F(HttpDownloadTest, TimeLimitOnTheFirstAnswerAndOnSilenceButNotOnASteadyBody) {
    http_service::testing::set_download_time_limit(std::chrono::seconds(1));
    // The steady body comes as five pieces with 0.6 seconds between them, at least 2.4 seconds in
    // all. That is past the limit of 1 second, though no single gap is, so it passes only if the
    // clock starts again with arriving data.
    StandInServer server(Json{{"/silent", {{"hang", 20}}},
                              {"/stall", {{"body_size", 300000}, {"chunk", 100000}, {"stall", 20}}},
                              {"/steady", {{"body_size", 5000}, {"chunk", 1000}, {"pause", 0.6}}}});
    const std::string target = folder / "t.bin";
    write_bytes(target, "old");

    // The two failures have different texts: this one means no answer at all, the next one a body
    // that began and then fell silent. The old target outlives both and is replaced by the steady
    // download.
    EXPECT_EQ(download(server.url("/silent"), target).error(),
              "Error downloading file: the server did not answer within 1 seconds");
    EXPECT_FALSE(exists(target + ".part"));

    EXPECT_EQ(download(server.url("/stall"), target).error(), "Error downloading file: the download stopped: no data for 1 seconds");
    EXPECT_FALSE(exists(target + ".part"));
    EXPECT_EQ(read_bytes(target), "old");

    ASSERT_TRUE(download(server.url("/steady"), target).success());
    EXPECT_EQ(read_bytes(target), generated(5000));
}

TEST_F(HttpDownloadTest, ABodyCutShortIsRemoved) {
    // The head promises 5000 bytes and 1000 come. Without checking the promised length, the end of
    // the connection would pass for the end of the file.
    StandInServer server(Json{{"/cut", {{"body_size", 1000}, {"declared_length", 5000}}}});
    const std::string target = folder / "cut.bin";
    auto reply = download(server.url("/cut"), target);
    EXPECT_FALSE(reply.success());
    EXPECT_TRUE(reply.error().starts_with("Error downloading file: ")) << reply.error();
    EXPECT_FALSE(exists(target));
    EXPECT_FALSE(exists(target + ".part"));
}

TEST_F(HttpDownloadTest, FileSystemFailuresAnswerTheSystemText) {
    StandInServer server(Json{{"*", {{"body", "complete body"}}}});
    // The parent "folder" is a file.
    write_bytes(folder / "plain", "x");
    auto no_folder = download(server.url("/"), folder / "plain/sub/f.txt");
    EXPECT_TRUE(no_folder.error().starts_with("Error downloading file: ")) << no_folder.error();
    // Fixes that the system's own error text is passed on, but not which error number it is.
    EXPECT_NE(no_folder.error().find("(os error "), std::string::npos) << no_folder.error();

    // The target is a folder: refused before the side file is made, and the folder stays.
    std::filesystem::create_directory(folder / "dir");
    // 21 is EISDIR on Linux. Refusing before the request's side file is made matters because
    // "dir.part" would otherwise be left next to the folder.
    EXPECT_EQ(download(server.url("/"), folder / "dir").error(), "Error downloading file: Is a directory (os error 21)");
    EXPECT_FALSE(exists(folder / "dir.part"));
    EXPECT_TRUE(std::filesystem::is_directory(folder / "dir"));
}

TEST_F(HttpDownloadTest, OverVerifiedTls) {
    const auto& certs = TestCertificates::get();
    StandInServer trusted(Json{{"*", {{"body", "secure"}}}}, TlsIdentity{certs.cert(), certs.key()});
    ASSERT_TRUE(download(trusted.url("/"), folder / "s.txt").success());
    EXPECT_EQ(read_bytes(folder / "s.txt"), "secure");
    // This certificate does not chain to the authority the suite trusts, so the handshake fails
    // before there is a head, and no side file appears.
    StandInServer untrusted(Json{{"*", {{"body", "x"}}}}, TlsIdentity{certs.self_signed_cert(), certs.self_signed_key()});
    EXPECT_FALSE(download(untrusted.url("/"), folder / "u.txt").success());
    EXPECT_FALSE(exists(folder / "u.txt.part"));
}

TEST_F(HttpDownloadTest, MissingArgumentsRejectTheCall) {
    // The "rejected: " prefix marks a call turned away while its arguments are decoded. Failures
    // of the download itself begin with "Error downloading file: ", so a caller can tell the two
    // apart.
    EXPECT_EQ(call_reply("http_download_file", Json{{"url", "http://127.0.0.1:1/"}}).error(),
              "rejected: invalid args `localPath` for command `http_download_file`: command http_download_file missing "
              "required key localPath");
    EXPECT_EQ(call_reply("http_download_file", Json{{"url", 5}, {"localPath", "x"}}).error(),
              "rejected: invalid args `url` for command `http_download_file`: invalid type: integer `5`, expected a string");
}

}  // namespace
}  // namespace tamrik
