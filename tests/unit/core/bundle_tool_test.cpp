// tamrik-bundle end to end: keygen, pack onto a copy of a real executable, verify, and its failures.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/bundle_signature.hpp"
#include "support/bundle_fixture.hpp"
#include "support/run_program.hpp"

namespace tamrik {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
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
