// tamrik-bundle end to end: keygen, pack onto a copy of a real executable, verify, and its failures.
#include <sys/stat.h>

#include <random>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/bundle_signature.hpp"
#include "support/bundle_fixture.hpp"
#include "support/run_program.hpp"
#include "support/support_file.hpp"

namespace tamrik {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
using testing::run_program;

std::string tool() { return testing::env_path("TAMRIK_BUNDLE_TOOL").string(); }
// The command runner reads its own bundle as the shell does; it trusts the key this build was configured with.
std::string shell() { return testing::env_path("TAMRIK_COMMAND_RUNNER").string(); }
// The same runner built to trust a key of the tests' own (tests/data/bundle/own-bundle-key.pem), as an app
// developer's shell trusts theirs: whatever key this build trusts, it stands for a release's shell.
std::string own_shell() { return testing::env_path("TAMRIK_OWN_KEY_COMMAND_RUNNER").string(); }
std::string own_key() { return (testing::env_path("TAMRIK_TEST_DATA") / "bundle" / "own-bundle-key.pem").string(); }
std::string own_public() {
    return testing::read_file(testing::env_path("TAMRIK_TEST_DATA") / "bundle" / "own-bundle-key.pub").substr(0, 44);
}
std::string dev_key_path() { return testing::env_path("TAMRIK_DEV_BUNDLE_KEY").string(); }
bool build_trusts_dev_key() { return bundle_signature::builtin_key_text() == testing::dev_public_text(); }

testing::ProgramResult pack(const std::string& key, const std::string& shell, const fs::path& app, const fs::path& out) {
    return run_program({tool(), "pack", "--key", key, "--shell", shell, "--app", app.string(), "--out", out.string()});
}
testing::ProgramResult verify(const fs::path& bundle) { return run_program({tool(), "verify", bundle.string()}); }
// What the packed executable's own loader made of its bundle: the app_info reply.
std::string app_info(const fs::path& bundle) { return run_program({bundle.string(), "app_info", "{}"}).out; }

void write_app(const fs::path& dir) {
    testing::write_file(dir / "index.html", "<h1>demo</h1>");
    testing::write_file(dir / "js" / "main.js", "console.log(1)");
    testing::write_file(dir / "app-config.json", R"({"title":"Tool Demo","version":"3.1"})");
}

// Python's gzip, tarfile and Ed25519 read the bundle back and compare it with the folder: "ok N".
std::string independent_check(const fs::path& bundle, const fs::path& app) {
    return run_program({"/usr/bin/python3", testing::support_file("check_bundle.py"), bundle.string(),
                        app.string(), own_public()})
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

TEST(BundleTool, Keygen) {
    testing::ScratchFolder dir;
    auto keygen = run_program({tool(), "keygen", "--out", (dir / "key.pem")});
    ASSERT_EQ(keygen.status, 0) << keygen.err;
    EXPECT_THAT(keygen.out, MatchesRegex("[A-Za-z0-9+/]{43}=\n"));
    EXPECT_EQ(fs::status(dir / "key.pem").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    std::string error;
    auto key = bundle_writer::SigningKey::load_pem(dir / "key.pem", &error);
    ASSERT_TRUE(key) << error;
    EXPECT_EQ(key->public_key_text() + "\n", keygen.out);
    // Standard output stays the bare key for scripts; standard error says what it is and what to do with it.
    EXPECT_EQ(keygen.err, "tamrik-bundle: " + (dir / "key.pem") +
                              " holds the new private signing key: keep it secret. Its public key, printed on standard "
                              "output, is what a shell that opens apps signed with it is built with: "
                              "-DTAMRIK_BUNDLE_PUBLIC_KEY=" + key->public_key_text() + "\n");
    // A key is never overwritten.
    const std::string first_key = testing::read_file(dir / "key.pem");
    expect_clean_failure(run_program({tool(), "keygen", "--out", (dir / "key.pem")}), dir / "key.pem");
    EXPECT_EQ(testing::read_file(dir / "key.pem"), first_key);
}

// --help is the whole usage text, on standard output; a wrong call gets the one-line form and status 2.
TEST(BundleTool, Help) {
    for (const char* flag : {"--help", "-h", "help"}) {
        SCOPED_TRACE(flag);
        auto help = run_program({tool(), flag});
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.err, "");
        EXPECT_THAT(help.out, StartsWith("usage: tamrik-bundle COMMAND OPTIONS\n"));
        for (const char* synopsis : {"\n  keygen --out KEY\n", "\n  pack --key KEY --shell SHELL --app DIR --out OUT\n",
                                     "\n  verify FILE\n", "\n  --help\n", "-DTAMRIK_BUNDLE_PUBLIC_KEY=", "\nExit status: "})
            EXPECT_THAT(help.out, HasSubstr(synopsis));
    }
    auto wrong = run_program({tool(), "pack", "--help"});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_THAT(wrong.err, MatchesRegex("tamrik-bundle: usage: [^\n]+ \\(tamrik-bundle --help says more\\)\n"));
}

// An app developer's own key onto a shell built to trust it: pack, verify and the shell agree.
TEST(BundleTool, OwnKeyOntoItsShellVerifiesAndOpens) {
    testing::ScratchFolder dir;
    write_app(dir / "app");
    const fs::path out = dir / "tamrik-app";
    auto packed = pack(own_key(), own_shell(), dir / "app", out);
    ASSERT_EQ(packed.status, 0) << packed.err;
    const std::string image = testing::read_file(own_shell());
    const std::string bytes = testing::read_file(out);
    EXPECT_EQ(bytes.substr(0, image.size() + 1), image + '\0');
    EXPECT_THAT(bytes, EndsWith("TAMRIKS1"));
    EXPECT_NE(fs::status(out).permissions() & fs::perms::owner_exec, fs::perms::none);
    auto verified = verify(out);
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_EQ(verified.out, "3 assets, title 'Tool Demo', signed with the bundle key its shell trusts: " + own_public() + "\n");
    EXPECT_THAT(app_info(out), StartsWith(R"({"success":true,"data":{"name":"Tool Demo","version":"3.1","platform":"Linux"})"));

    // A shipped shell is stripped: its key stays where the tool reads it.
    const fs::path stripped = dir / "stripped-shell";
    ASSERT_EQ(run_program({"/usr/bin/strip", "--strip-all", "-o", stripped.string(), own_shell()}).status, 0);
    const fs::path from_stripped = dir / "from-stripped";
    ASSERT_EQ(pack(own_key(), stripped.string(), dir / "app", from_stripped).status, 0);
    EXPECT_EQ(verify(from_stripped).status, 0);
    EXPECT_THAT(app_info(from_stripped), StartsWith(R"({"success":true,"data":{"name":"Tool Demo")"));
}

// A bundle signed with a key its shell does not trust: verify names the key the shell trusts and refuses
// it, and so does the shell. The producer would not pack these, so they are put together here.
TEST(BundleTool, KeyTheShellDoesNotTrustIsRefusedByVerifyAndShell) {
    testing::ScratchFolder dir;
    const auto entries = testing::minimal_app();
    const std::string payload = testing::payload_of(entries);
    std::string error;
    auto own = bundle_writer::SigningKey::load_pem(own_key(), &error);
    ASSERT_TRUE(own) << error;
    struct Case {
        const char* what;
        std::string image;
        const bundle_writer::SigningKey& key;
        std::string trusted;  // as verify names the shell's key
    } cases[] = {
        {"the development key onto a shell that trusts its own", testing::read_file(own_shell()), testing::dev_key(),
         own_public()},
        {"an own key onto a shell that trusts the development key", testing::read_file(shell()), *own,
         testing::dev_public_text().substr(0, 44) + " (the published development key)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (&c.key == &*own && !build_trusts_dev_key()) continue;  // the build's shell trusts a third key
        const fs::path bundle = dir / "bundle";
        testing::write_file(bundle, c.image + '\0' + bundle_writer::signed_overlay(c.key, payload));
        fs::permissions(bundle, fs::perms::owner_all);
        auto verified = verify(bundle);
        EXPECT_EQ(verified.status, 1);
        EXPECT_EQ(verified.err, "tamrik-bundle: Invalid app signature: the app has been modified or was not built by "
                                "Tamrik (its shell trusts the bundle key " + c.trusted + ")\n");
        EXPECT_THAT(app_info(bundle), StartsWith(R"({"success":false,"data":null,"error":"The app's files could not be loaded")"));
    }

    auto bare = verify(own_shell());
    EXPECT_EQ(bare.err, "tamrik-bundle: No payload found: trailer magic not found (shell has no payload attached)\n");
}

TEST(BundleTool, PackedWithTheDevelopmentKeyRuns) {
    if (!build_trusts_dev_key()) GTEST_SKIP() << "built with another TAMRIK_BUNDLE_PUBLIC_KEY";
    testing::ScratchFolder dir;
    write_app(dir / "app");
    const fs::path out = dir / "tamrik-app";
    auto packed = pack(dev_key_path(), shell(), dir / "app", out);
    ASSERT_EQ(packed.status, 0) << packed.err;
    auto verified = verify(out);
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_EQ(verified.out, "3 assets, title 'Tool Demo', signed with the bundle key its shell trusts: " +
                                testing::dev_key().public_key_text() + " (the published development key)\n");
    // The packed executable still runs, and reads its own bundle.
    EXPECT_THAT(app_info(out), StartsWith(R"({"success":true,"data":{"name":"Tool Demo","version":"3.1","platform":"Linux"})"));
}

TEST(BundleTool, PackedFoldersReadBackWhole) {
    const std::string long_name = std::string(120, 'n') + ".js";
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;  // besides app-config.json
    } cases[] = {
        {"a small app in nested folders", {{"index.html", "<h1>x</h1>"}, {"js/main.js", "1"}, {"js/lib/a.js", "2"}}},
        {"a name longer than the header's field", {{"index.html", ""}, {"deep/" + long_name, "long"}}},
        {"an empty file and one of exactly one block", {{"index.html", ""}, {"block.bin", std::string(512, 'b')}}},
        {"incompressible data over many deflate blocks", {{"index.html", "x"}, {"noise.bin", random_bytes(3 << 20)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::ScratchFolder dir;
        const fs::path app = dir / "app";
        testing::write_file(app / "app-config.json", R"({"title":"Round Trip","version":"1"})");
        for (const auto& [name, bytes] : c.files) testing::write_file(app / name, bytes);
        const fs::path out = dir / "bundle";
        auto packed = pack(own_key(), own_shell(), app, out);
        ASSERT_EQ(packed.status, 0) << packed.err;
        // The bundle's assets, then which shell went in and its size.
        EXPECT_THAT(packed.out, MatchesRegex(".*: " + std::to_string(c.files.size() + 1) +
                                             " assets, [0-9]+ payload bytes\nshell: .*, [0-9]+\\.[0-9] MB\n"));
        EXPECT_THAT(packed.out, HasSubstr("\nshell: " + fs::absolute(own_shell()).string() + ", "));
        EXPECT_EQ(independent_check(out, app), "ok " + std::to_string(c.files.size() + 1) + "\n");
        auto verified = verify(out);
        EXPECT_THAT(verified.out, StartsWith(std::to_string(c.files.size() + 1) + " assets, title 'Round Trip', ")) << verified.err;
    }
}

// Every name a browser can escape packs without a word; a name the shell would serve under another key
// (a "\\", bytes that are not UTF-8) is still packed, with a warning that no address reaches it.
TEST(BundleTool, WarnsOfNamesNoAddressReaches) {
    testing::ScratchFolder dir;
    const fs::path app = dir / "app";
    write_app(app);
    for (const char* name : {"with space/a b.txt", "locales/portugu\xC3\xAAs.json", "100%.txt", "q?#.txt"})
        testing::write_file(app / name, "reachable");
    auto quiet = pack(own_key(), own_shell(), app, dir / "quiet");
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");

    testing::write_file(app / "back\\slash.txt", "renamed");
    testing::write_file(app / "latin\xE9.txt", "renamed");
    auto warned = pack(own_key(), own_shell(), app, dir / "warned");
    ASSERT_EQ(warned.status, 0) << warned.err;
    EXPECT_EQ(warned.err,
              "tamrik-bundle: warning: no address of the app reaches back\\slash.txt: the shell serves it as back/slash.txt\n"
              "tamrik-bundle: warning: no address of the app reaches latin\xE9.txt: the shell serves it as latin\xEF\xBF\xBD.txt\n");
    EXPECT_THAT(warned.out, StartsWith(dir / "warned" + ": 9 assets, "));

    // A key that no address names at all (it begins or ends with "/", or holds a ".." folder) is not
    // offered as the file's address; a name keyed as nothing is not served at all.
    for (const char* name : {"t\\", "a\\..\\b", "\\x", ".\\"}) testing::write_file(app / name, "lost");
    auto lost = pack(own_key(), own_shell(), app, dir / "lost");
    ASSERT_EQ(lost.status, 0) << lost.err;
    EXPECT_EQ(lost.err,
              "tamrik-bundle: warning: no address of the app reaches .\\\n"
              "tamrik-bundle: warning: no address of the app reaches \\x\n"
              "tamrik-bundle: warning: no address of the app reaches a\\..\\b\n"
              "tamrik-bundle: warning: no address of the app reaches back\\slash.txt: the shell serves it as back/slash.txt\n"
              "tamrik-bundle: warning: no address of the app reaches latin\xE9.txt: the shell serves it as latin\xEF\xBF\xBD.txt\n"
              "tamrik-bundle: warning: no address of the app reaches t\\\n");
}

// The engine drops spaces and control characters at either end of an address, and every tab and line
// break in it, before the shell sees it: the warning shows how to write such a name escaped. A space
// inside a name, or at the end of a folder's, is kept as written.
TEST(BundleTool, WarnsOfNamesThePageShouldWriteEscaped) {
    testing::ScratchFolder dir;
    const fs::path app = dir / "app";
    write_app(app);
    for (const char* name : {"mid space.txt", "folder /a.txt", " lead.txt", "trail.txt ", "dir/ inner.txt",
                             "tab\there.txt", "line\nbreak.txt", "bell\a"})
        testing::write_file(app / name, "blank");
    auto packed = pack(own_key(), own_shell(), app, dir / "out");
    ASSERT_EQ(packed.status, 0) << packed.err;
    const std::string reason = " escaped, as here: the engine drops a space or control character at either end of "
                               "an address, and every tab and line break in it\n";
    std::string expected;
    for (const char* address : {"%20lead.txt", "bell%07", "dir/%20inner.txt", "line%0Abreak.txt", "tab%09here.txt", "trail.txt%20"})
        expected += std::string("tamrik-bundle: warning: let the page write the address ") + address + reason;
    EXPECT_EQ(packed.err, expected);
}

// Two files that the shell would key alike (a "\" read as "/", bytes that are not UTF-8 read as U+FFFD, a
// leading ".\" dropped) would leave one of them unreachable without a word: pack refuses, naming them.
TEST(BundleTool, RefusesFilesTheShellWouldServeUnderOneName) {
    struct Case {
        std::vector<std::string> names;  // besides index.html and app-config.json
        std::string groups;
    } cases[] = {
        {{"a/b.txt", "a\\b.txt"}, "a/b.txt and a\\b.txt as a/b.txt"},
        {{"x\xE8.txt", "x\xE9.txt"}, "x\xE8.txt and x\xE9.txt as x\xEF\xBF\xBD.txt"},
        {{"x", ".\\x"}, ".\\x and x as x"},
        {{"a/b.txt", "a\\b.txt", ".\\a/b.txt"}, ".\\a/b.txt, a/b.txt and a\\b.txt as a/b.txt"},
        {{"a/b.txt", "a\\b.txt", "x", ".\\x"}, "a/b.txt and a\\b.txt as a/b.txt; .\\x and x as x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.groups);
        testing::ScratchFolder dir;
        const fs::path app = dir / "app";
        write_app(app);
        for (const auto& name : c.names) testing::write_file(app / name, name);
        const fs::path out = dir / "out";
        auto packed = pack(own_key(), own_shell(), app, out);
        expect_clean_failure(packed, out);
        EXPECT_EQ(packed.err, "tamrik-bundle: the shell would serve these files under one name, and so only one of "
                              "each: " + c.groups + " (rename all but one)\n");
        EXPECT_FALSE(fs::exists(out));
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
    const std::string key = own_key();
    const fs::path good = dir / "good";
    ASSERT_EQ(run_program({tool(), "pack", "--key", key, "--shell", own_shell(), "--app", app.string(), "--out", good.string()}).status, 0);
    const std::uintmax_t shell_size = fs::file_size(own_shell());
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
                            "sh", std::to_string(bytes), small.string(), tool(), "pack", "--key", key, "--shell", own_shell(),
                            "--app", app.string(), "--out", out.string()});
    };
    // A limit on the size of any file the tool writes: writes past it fail with EFBIG.
    auto under_file_size_limit = [&](std::uintmax_t bytes) {
        return run_program({"/bin/sh", "-c", "trap '' XFSZ; n=$1; shift; exec /usr/bin/prlimit --fsize=$n \"$@\"",
                            "sh", std::to_string(bytes), tool(), "pack", "--key", key, "--shell", own_shell(), "--app",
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
    testing::write_file(dir.path() / "noindex" / "app-config.json", R"({"title":"x","version":"1"})");
    testing::write_file(dir.path() / "noindex" / "pages" / "index.html", "not at the top");
    testing::write_file(dir / "not-a-key.pem", "hello");
    testing::write_file(dir / "text", "#!/bin/sh\n");
    fs::create_directories(dir / "occupied");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    // Under a time limit: a verify that waits on the pipe would otherwise hold the test for ever.
    const auto verify_within = [](const fs::path& file) {
        return run_program({"/usr/bin/timeout", "10", tool(), "verify", file.string()});
    };
    // A signed bundle behind a program that holds no bundle key: verify cannot tell what its shell would say.
    testing::write_file(dir / "on-true", testing::read_file("/bin/true") + '\0' +
                                             bundle_writer::signed_overlay(testing::dev_key(),
                                                                           testing::payload_of(testing::minimal_app())));
    const std::string key = own_key();
    const fs::path out = dir / "out";
    const std::string dev = testing::dev_key().public_key_text();
    struct Case {
        const char* what;
        testing::ProgramResult result;
        fs::path out;
        std::string message;
    } cases[] = {
        {"no app folder", pack(key, own_shell(), dir / "missing", out), out, "is not a folder"},
        {"no app-config.json", pack(key, own_shell(), dir / "noconfig", out), out, "has no app-config.json"},
        {"an invalid app-config.json", pack(key, own_shell(), dir / "badconfig", out), out,
         "app-config.json is not valid: missing field `version`"},
        {"no index.html", pack(key, own_shell(), dir / "noindex", out), out,
         (dir / "noindex") + " has no index.html, the page the app opens on"},
        {"no shell", pack(key, (dir / "missing"), dir / "app", out), out, "cannot read the shell"},
        {"a key the shell does not trust", pack(dev_key_path(), own_shell(), dir / "app", out), out,
         own_shell() + " trusts the bundle key " + own_public() + ", not " + dev + " (the published development key) of " +
             dev_key_path() + ": it would refuse the bundle (build the shell with -DTAMRIK_BUNDLE_PUBLIC_KEY=" + dev + ")"},
        {"a program that is no Tamrik shell", pack(key, "/bin/true", dir / "app", out), out,
         "cannot tell which bundle key /bin/true trusts: it has no section .tamrik_bundle_key"},
        {"a shell that is no program", pack(key, (dir / "text"), dir / "app", out), out,
         "cannot tell which bundle key " + (dir / "text") + " trusts: it is not an ELF executable"},
        {"not a key", pack((dir / "not-a-key.pem"), own_shell(), dir / "app", out), out,
         "is not an Ed25519 private key in PEM form"},
        {"an output that cannot be replaced", pack(key, own_shell(), dir / "app", dir / "occupied"), dir / "occupied",
         "cannot create " + (dir / "occupied") + ".part: Is a directory (os error 21)"},
        {"an output in a folder that does not exist", pack(key, own_shell(), dir / "app", dir / "nowhere/app"),
         dir / "nowhere/app", "tamrik-bundle: the folder " + (dir / "nowhere") + " does not exist\n"},
        {"an output below a file", pack(key, own_shell(), dir / "app", dir / "text/app"), dir / "text/app",
         "tamrik-bundle: " + (dir / "text") + " is not a folder\n"},
        {"a key in a folder that does not exist", run_program({tool(), "keygen", "--out", dir / "nowhere/key.pem"}),
         dir / "nowhere/key.pem", "tamrik-bundle: the folder " + (dir / "nowhere") + " does not exist\n"},
        {"unknown option", run_program({tool(), "pack", "--kee", key}), out, "usage: "},
        {"no command", run_program({tool()}), out, "usage: "},
        {"verify without a file", run_program({tool(), "verify"}), out, "usage: "},
        {"verify of a bundle behind no Tamrik shell", verify(dir / "on-true"), out,
         "cannot tell which bundle key " + (dir / "on-true") + " trusts: it has no section .tamrik_bundle_key"},
        {"verify of a missing file", verify(dir / "missing"), out, "cannot read " + (dir / "missing") + ": "},
        {"verify of a named pipe", verify_within(dir / "pipe"), out,
         "cannot read " + (dir / "pipe") + ": not a regular file: a named pipe (FIFO) is never read"},
        {"verify of a folder", verify_within(dir / "occupied"), out,
         "cannot read " + (dir / "occupied") + ": Is a directory (os error 21)"},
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
