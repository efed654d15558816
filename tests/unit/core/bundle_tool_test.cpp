// tamrik-bundle end to end: keygen, pack onto a copy of a real executable, verify, and its failures.
#include <sys/stat.h>

#include <random>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/bundle_signature.hpp"
#include "support/bundle_fixture.hpp"
#include "support/run_program.hpp"

namespace tamrik {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
using testing::run_program;

std::string tool() { return testing::env_path("TAMRIK_BUNDLE_TOOL").string(); }
std::string shell() { return testing::env_path("TAMRIK_COMMAND_RUNNER").string(); }

void write_app(const fs::path& dir) {
    testing::write_file(dir / "index.html", "<h1>demo</h1>");
    testing::write_file(dir / "js" / "main.js", "console.log(1)");
    testing::write_file(dir / "app-config.json", R"({"title":"Tool Demo","version":"3.1"})");
}

// Python's gzip, tarfile and Ed25519 read the bundle back and compare it with the folder: "ok N".
std::string independent_check(const fs::path& bundle, const fs::path& app) {
    return run_program({"/usr/bin/python3", std::string(TAMRIK_TEST_SUPPORT_DIR) + "/check_bundle.py", bundle.string(),
                        app.string(), testing::dev_key().public_key_text()})
        .out;
}

std::string random_bytes(std::size_t size) {
    std::mt19937 generator(7);
    std::string bytes(size, '\0');
    for (auto& c : bytes) c = static_cast<char>(generator());
    return bytes;
}

// One line on standard error, nothing half-written left behind.
void expect_clean_failure(const testing::ProgramResult& r, const fs::path& out) {
    EXPECT_NE(r.status, 0);
    EXPECT_THAT(r.err, MatchesRegex("tamrik-bundle: [^\n]+\n"));
    EXPECT_FALSE(fs::exists(out.string() + ".part"));
}

TEST(BundleTool, KeygenPackVerify) {
    testing::ScratchFolder dir;
    write_app(dir / "app");

    auto keygen = run_program({tool(), "keygen", "--out", (dir / "key.pem")});
    ASSERT_EQ(keygen.status, 0) << keygen.err;
    EXPECT_THAT(keygen.out, MatchesRegex("[A-Za-z0-9+/]{43}=\n"));
    EXPECT_EQ(fs::status(dir / "key.pem").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    std::string error;
    auto key = bundle_writer::SigningKey::load_pem(dir / "key.pem", &error);
    ASSERT_TRUE(key) << error;
    EXPECT_EQ(key->public_key_text() + "\n", keygen.out);
    // A key is never overwritten.
    const std::string first_key = testing::read_file(dir / "key.pem");
    expect_clean_failure(run_program({tool(), "keygen", "--out", (dir / "key.pem")}), dir / "key.pem");
    EXPECT_EQ(testing::read_file(dir / "key.pem"), first_key);

    // A bundle signed with a key the shell does not trust is refused by the shell's own loader.
    const fs::path foreign = dir / "foreign";
    auto pack = run_program({tool(), "pack", "--key", (dir / "key.pem"), "--shell", shell(), "--app",
                             (dir / "app"), "--out", foreign.string()});
    ASSERT_EQ(pack.status, 0) << pack.err;
    const std::string image = testing::read_file(shell());
    const std::string packed = testing::read_file(foreign);
    EXPECT_EQ(packed.substr(0, image.size() + 1), image + '\0');
    EXPECT_THAT(packed, EndsWith("TAMRIKS1"));
    EXPECT_NE(fs::status(foreign).permissions() & fs::perms::owner_exec, fs::perms::none);
    auto verify = run_program({tool(), "verify", foreign.string()});
    EXPECT_EQ(verify.status, 1);
    EXPECT_EQ(verify.err, "tamrik-bundle: Invalid app signature: the app has been modified or was not built by Tamrik\n");

    auto bare = run_program({tool(), "verify", shell()});
    EXPECT_EQ(bare.err, "tamrik-bundle: No payload found: trailer magic not found (shell has no payload attached)\n");
}

TEST(BundleTool, PackedWithTheDevelopmentKeyRuns) {
    if (bundle_signature::builtin_key_text() != testing::dev_public_text())
        GTEST_SKIP() << "built with another TAMRIK_BUNDLE_PUBLIC_KEY";
    testing::ScratchFolder dir;
    write_app(dir / "app");
    const fs::path out = dir / "tamrik-app";
    auto pack = run_program({tool(), "pack", "--key", testing::env_path("TAMRIK_DEV_BUNDLE_KEY").string(), "--shell",
                             shell(), "--app", (dir / "app"), "--out", out.string()});
    ASSERT_EQ(pack.status, 0) << pack.err;
    auto verify = run_program({tool(), "verify", out.string()});
    EXPECT_EQ(verify.status, 0) << verify.err;
    EXPECT_EQ(verify.out, "3 assets, title 'Tool Demo'\n");
    // The packed executable still runs, and reads its own bundle.
    auto info = run_program({out.string(), "app_info", "{}"});
    EXPECT_THAT(info.out, StartsWith(R"({"success":true,"data":{"name":"Tool Demo","version":"3.1","platform":"Linux"})"));
}

TEST(BundleTool, PackedFoldersReadBackWhole) {
    const bool trusted = bundle_signature::builtin_key_text() == testing::dev_public_text();
    const std::string long_name = std::string(120, 'n') + ".js";
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;  // besides app-config.json
    } cases[] = {
        {"a small app in nested folders", {{"index.html", "<h1>x</h1>"}, {"js/main.js", "1"}, {"js/lib/a.js", "2"}}},
        {"a name longer than the header's field", {{"deep/" + long_name, "long"}}},
        {"an empty file and one of exactly one block", {{"empty.txt", ""}, {"block.bin", std::string(512, 'b')}}},
        {"incompressible data over many deflate blocks", {{"noise.bin", random_bytes(3 << 20)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::ScratchFolder dir;
        const fs::path app = dir / "app";
        testing::write_file(app / "app-config.json", R"({"title":"Round Trip","version":"1"})");
        for (const auto& [name, bytes] : c.files) testing::write_file(app / name, bytes);
        const fs::path out = dir / "bundle";
        auto pack = run_program({tool(), "pack", "--key", testing::env_path("TAMRIK_DEV_BUNDLE_KEY").string(), "--shell",
                                 shell(), "--app", app.string(), "--out", out.string()});
        ASSERT_EQ(pack.status, 0) << pack.err;
        // The bundle's assets, then which shell went in and its size.
        EXPECT_THAT(pack.out, MatchesRegex(".*: " + std::to_string(c.files.size() + 1) +
                                           " assets, [0-9]+ payload bytes\nshell: .*, [0-9]+\\.[0-9] MB\n"));
        EXPECT_THAT(pack.out, HasSubstr("\nshell: " + fs::absolute(shell()).string() + ", "));
        EXPECT_EQ(independent_check(out, app), "ok " + std::to_string(c.files.size() + 1) + "\n");
        if (trusted) {
            auto verify = run_program({tool(), "verify", out.string()});
            EXPECT_EQ(verify.out, std::to_string(c.files.size() + 1) + " assets, title 'Round Trip'\n") << verify.err;
        }
    }
}

// A write that fails anywhere (while the shell is copied, inside the payload, in the trailer) is reported and
// leaves neither the bundle nor its part file. `limited` runs the tool under a limit that sh sets up.
TEST(BundleTool, FailedWritesAreNeverReportedAsWritten) {
    if (run_program({"/usr/bin/unshare", "-m", "/bin/true"}).status != 0)
        GTEST_SKIP() << "cannot make a mount namespace here (not root?): no small file system to fill";
    testing::ScratchFolder dir;
    const fs::path app = dir / "app";
    write_app(app);
    testing::write_file(app / "noise.bin", random_bytes(1 << 20));
    const std::string key = testing::env_path("TAMRIK_DEV_BUNDLE_KEY").string();
    const fs::path good = dir / "good";
    ASSERT_EQ(run_program({tool(), "pack", "--key", key, "--shell", shell(), "--app", app.string(), "--out", good.string()}).status, 0);
    const std::uintmax_t shell_size = fs::file_size(shell());
    const std::uintmax_t bundle_size = fs::file_size(good);
    const fs::path small = dir / "small";
    fs::create_directories(small);
    const fs::path out = small / "bundle";

    // A file system of `bytes` (a tmpfs in a mount namespace of its own): writes past it fail with ENOSPC.
    // What is left in it once the tool has ended is listed on standard output.
    auto on_small_disk = [&](std::uintmax_t bytes) {
        return run_program({"/usr/bin/unshare", "-m", "/bin/sh", "-c",
                            "mount -t tmpfs -o size=$1 tmpfs $2 || exit 99; shift 2; \"$@\"; s=$?; ls -A " +
                                small.string() + "; exit $s",
                            "sh", std::to_string(bytes), small.string(), tool(), "pack", "--key", key, "--shell", shell(),
                            "--app", app.string(), "--out", out.string()});
    };
    // A limit on the size of any file the tool writes: writes past it fail with EFBIG.
    auto under_file_size_limit = [&](std::uintmax_t bytes) {
        return run_program({"/bin/sh", "-c", "trap '' XFSZ; n=$1; shift; exec /usr/bin/prlimit --fsize=$n \"$@\"",
                            "sh", std::to_string(bytes), tool(), "pack", "--key", key, "--shell", shell(), "--app",
                            app.string(), "--out", out.string()});
    };
    constexpr std::uintmax_t kPage = 4096;
    struct Case {
        const char* what;
        testing::ProgramResult result;
        std::string message;
    } cases[] = {
        {"a disk that fills while the shell is copied", on_small_disk(shell_size / 2 / kPage * kPage),
         "No space left on device"},
        {"a disk that fills inside the payload", on_small_disk((shell_size + 256 * 1024) / kPage * kPage + kPage),
         "No space left on device"},
        {"a file size limit inside the payload", under_file_size_limit(shell_size + 100 * 1024), "File too large"},
        {"a file size limit in the trailer", under_file_size_limit(bundle_size - 40), "File too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NE(c.result.status, 99) << "the small file system could not be mounted";
        EXPECT_EQ(c.result.out, "") << "left behind";
        expect_clean_failure(c.result, out);
        EXPECT_THAT(c.result.err, ::testing::HasSubstr("cannot write " + out.string() + ".part: "));
        EXPECT_THAT(c.result.err, ::testing::HasSubstr(c.message));
    }
    EXPECT_FALSE(fs::exists(out));
}

TEST(BundleTool, Failures) {
    testing::ScratchFolder dir;
    write_app(dir / "app");
    testing::write_file(dir.path() / "noconfig" / "index.html", "x");
    testing::write_file(dir.path() / "badconfig" / "app-config.json", R"({"title":"x"})");
    testing::write_file(dir / "not-a-key.pem", "hello");
    fs::create_directories(dir / "occupied");
    const std::string key = testing::env_path("TAMRIK_DEV_BUNDLE_KEY").string();
    const fs::path out = dir / "out";
    auto pack = [&](std::string k, std::string s, std::string a, std::string o) {
        return run_program({tool(), "pack", "--key", k, "--shell", s, "--app", a, "--out", o});
    };
    struct Case {
        const char* what;
        testing::ProgramResult result;
        fs::path out;
        std::string message;
    } cases[] = {
        {"no app folder", pack(key, shell(), (dir / "missing"), out.string()), out, "is not a folder"},
        {"no app-config.json", pack(key, shell(), (dir / "noconfig"), out.string()), out, "has no app-config.json"},
        {"an invalid app-config.json", pack(key, shell(), (dir / "badconfig"), out.string()), out,
         "app-config.json is not valid: missing field `version`"},
        {"no shell", pack(key, (dir / "missing"), (dir / "app"), out.string()), out, "cannot read the shell"},
        {"not a key", pack((dir / "not-a-key.pem"), shell(), (dir / "app"), out.string()), out,
         "is not an Ed25519 private key in PEM form"},
        {"an output that cannot be replaced", pack(key, shell(), (dir / "app"), (dir / "occupied")),
         dir / "occupied", "cannot rename"},
        {"unknown option", run_program({tool(), "pack", "--kee", key}), out, "usage: "},
        {"no command", run_program({tool()}), out, "usage: "},
    };
    for (const auto& c : cases) {
        expect_clean_failure(c.result, c.out);
        EXPECT_THAT(c.result.err, ::testing::HasSubstr(c.message)) << c.what;
    }
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(fs::is_directory(dir / "occupied"));
}

}  // namespace
}  // namespace tamrik
