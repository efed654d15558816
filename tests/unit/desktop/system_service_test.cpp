// app_dir and app_info: through the real dispatcher, and from copies of the command runner placed where
// the case needs them (a folder with an invalid UTF-8 name, a symbolic link, an appended bundle).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include "desktop/system_service.hpp"
#include "support/bundle_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/run_command.hpp"
#include "support/run_program.hpp"

namespace tamrik {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Cuts from the comma before the timestamp to the end and closes the brace again, which works
// because timestamp is the last member. Quotes inside a JSON string are escaped, so the search
// text cannot match within data or error.
std::string without_timestamp(const std::string& envelope) {
    auto at = envelope.find(",\"timestamp\":\"");
    return at == std::string::npos ? envelope : envelope.substr(0, at) + "}";
}

// The command runner copied to path; returns what "path CMD {}" prints.
std::string run_copy(const fs::path& path, const std::string& cmd) {
    auto result = testing::run_program({path.string(), cmd, "{}"});
    // A command that answers with a failure envelope still exits with 0, as the tampered bundle
    // below shows.
    EXPECT_EQ(result.status, 0) << result.err;
    std::string out = result.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return without_timestamp(out);
}

// Feeds both kinds of BundleState straight in. The detailed reason of a failed load stays out of
// the answer, which has one general text.
TEST(SystemService, AppInfoOfABundle) {
    overlay_loader::BundleState loaded = overlay_loader::AppBundle{{}, AppConfig{"Proxy Panel", "0", 9, 1, 2}};
    EXPECT_EQ(without_timestamp(system_service::app_info_of(loaded).to_json()),
              R"({"success":true,"data":{"name":"Proxy Panel","version":"0","platform":"Linux"},"error":null})");
    overlay_loader::BundleState failed = std::string("Invalid app signature: the app payload is not signed");
    EXPECT_EQ(without_timestamp(system_service::app_info_of(failed).to_json()),
              R"({"success":false,"data":null,"error":"The app's files could not be loaded"})");
}

TEST(SystemService, CommandsThroughTheDispatcher) {
    testing::LogCapture log(spdlog::level::info);
    // This test program carries no bundle.
    const auto info = testing::call_command("app_info", std::string(R"({"ignored":1})"));
    const auto dir = testing::call_command("app_dir", std::string("{}"));
    const std::string lines = log.lines();

    EXPECT_EQ(without_timestamp(info.printed()), R"({"success":false,"data":null,"error":"The app's files could not be loaded"})");
    // The expected folder comes from the kernel's link to the running program, independent of
    // argv[0] and the working directory.
    const std::string folder = fs::read_symlink("/proc/self/exe").parent_path().string();
    EXPECT_EQ(without_timestamp(dir.printed()), R"({"success":true,"data":")" + folder + R"(","error":null})");
    EXPECT_THAT(lines, HasSubstr("system_service info Getting app info\n"));
    EXPECT_THAT(lines, HasSubstr("system_service info App directory: " + folder + "\n"));
    // The absent bundle shows in the answer and not as a line from the loader during these calls.
    EXPECT_THAT(lines, ::testing::Not(HasSubstr("overlay_loader")));
}

TEST(SystemService, AppDirOfCopiesElsewhere) {
    testing::ScratchFolder dir;
    const fs::path runner = testing::env_path("TAMRIK_COMMAND_RUNNER");
    // Linux takes any bytes but / and NUL in a name. 0xFF and 0xFE occur nowhere in UTF-8, so each
    // comes back as its own U+FFFD.
    const fs::path odd = dir / "bin-\xff\xfe-x";
    fs::create_directories(odd);
    fs::copy_file(runner, odd / "runner");
    EXPECT_EQ(run_copy(odd / "runner", "app_dir"),
              R"({"success":true,"data":")" + dir.path().string() + "/bin-\xEF\xBF\xBD\xEF\xBF\xBD-x\",\"error\":null}");

    // Started through a symbolic link, the folder is the target's.
    fs::create_directories(dir / "links");
    fs::create_symlink(odd / "runner", dir.path() / "links" / "runner");
    EXPECT_EQ(run_copy(dir.path() / "links" / "runner", "app_dir"), run_copy(odd / "runner", "app_dir"));
}

TEST(SystemService, AppInfoOfAShellWithABundle) {
    // The bundle below is signed with the development key, which a program built with another key
    // refuses.
    if (bundle_signature::builtin_key_text() != testing::dev_public_text())
        GTEST_SKIP() << "built with another TAMRIK_BUNDLE_PUBLIC_KEY";
    testing::ScratchFolder dir;
    const std::string runner = testing::read_file(testing::env_path("TAMRIK_COMMAND_RUNNER"));
    auto entries = testing::minimal_app();
    // The title becomes the answer's name, and app_id does not appear in it.
    entries[1].data = R"({"title":"Packed","version":"2.0.1","app_id":42})";
    testing::write_file(dir / "shell", testing::signed_file(testing::payload_of(entries), runner));
    // The copy is started as a program, so it needs the execute bit.
    fs::permissions(dir / "shell", fs::perms::owner_all);
    EXPECT_EQ(run_copy(dir / "shell", "app_info"),
              R"({"success":true,"data":{"name":"Packed","version":"2.0.1","platform":"Linux"},"error":null})");

    std::string tampered = testing::read_file(dir / "shell");
    // Flipping one bit keeps the length and leaves the program itself able to start, so the
    // refusal comes from the changed bundle.
    tampered[tampered.size() - 100] ^= 1;
    testing::write_file(dir / "tampered", tampered);
    fs::permissions(dir / "tampered", fs::perms::owner_all);
    EXPECT_EQ(run_copy(dir / "tampered", "app_info"),
              R"({"success":false,"data":null,"error":"The app's files could not be loaded"})");
}

}  // namespace
}  // namespace tamrik
