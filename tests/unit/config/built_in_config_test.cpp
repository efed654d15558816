// The built-in configuration record: identity and settings, icon, package information, front-end files.
#include <openssl/sha.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/built_in_config.hpp"
#include "config/frontend_files.hpp"
#include "support/text/base64.hpp"

namespace tamrik::built_in_config {
namespace {

// Checks the record that build_context assembles, the version parser and the embedded front-end
// scripts against fixed values and the source tree. The tests of the record and of the files each
// start from FrontendFiles::built_in() and share no state, so they run in any order. This helper
// supplies the original bytes that a decompressed script must equal, and returns an empty vector
// when the variable is unset or the file cannot be read, so the comparison with a non-empty script
// fails instead of crashing.
std::vector<std::uint8_t> read_source_file(const std::string& relative) {
    // TAMRIK_TEST_DATA is tests/data of the source tree (set by ctest).
    const char* data = std::getenv("TAMRIK_TEST_DATA");
    if (!data) return {};
    // Two steps up from the data folder: /src/tests/data gives /src/tests, then /src. A trailing
    // slash in the variable would use up one of the steps and give the wrong root.
    const std::filesystem::path root = std::filesystem::path(data).parent_path().parent_path();
    std::ifstream in(root / relative, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(BuildContext, CarriesTheShellsOwnIdentityAndSettings) {
    const BuiltInConfig config = build_context(frontend_files::FrontendFiles::built_in());
    const ShellSettings& s = config.settings;
    EXPECT_EQ(s.product_name, "Tamrik App Generator");
    EXPECT_EQ(s.version, "0.1.0");
    EXPECT_EQ(s.identifier.size(), 24u);
    // MatchesRegex covers the whole string: three parts joined by dots, with hyphens accepted only
    // in the last.
    EXPECT_THAT(s.identifier, ::testing::MatchesRegex("[a-z]+\\.[a-z]+\\.[a-z-]+"));
    EXPECT_FALSE(s.main_binary_name);
    EXPECT_TRUE(s.app.windows.empty());
    EXPECT_TRUE(s.app.with_global_page_api);
    EXPECT_FALSE(s.app.enable_gtk_app_id);
    EXPECT_FALSE(s.security.freeze_prototype);
    EXPECT_FALSE(s.security.csp);
    EXPECT_EQ(s.security.isolation_pattern, "plain");
    EXPECT_EQ(s.build.frontend_dist, "../dist");
    EXPECT_THAT(s.bundle.icons, ::testing::ElementsAre("icons/32x32.png", "icons/128x128.png",
                                                       "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"));
    EXPECT_EQ(s.bundle.rpm_release, "1");
    EXPECT_EQ(s.bundle.dmg_window_size.x, 660);
    EXPECT_EQ(s.bundle.dmg_application_folder_position.x, 480);

    EXPECT_EQ(config.package_info.name, "Tamrik App Generator");
    EXPECT_EQ(config.package_info.version, (SemVer{0, 1, 0, "", ""}));
    EXPECT_EQ(config.package_info.authors.size(), 3u);
    EXPECT_EQ(config.package_info.description.size(), 11u);
    EXPECT_EQ(config.package_info.crate_name, "tamrik-app");
    EXPECT_FALSE(config.isolation);
    EXPECT_FALSE(config.app_icon);
    EXPECT_EQ(config.page_api_scripts.size(), 6u);
    EXPECT_TRUE(std::filesystem::path(config.build_folder).is_absolute());

    EXPECT_EQ(config.default_window_icon.width, 32);
    EXPECT_EQ(config.default_window_icon.height, 32);
    // 32 * 32 pixels of 4 bytes are 4096. This has to hold before the pixel reads below, which
    // would otherwise run past the end.
    ASSERT_EQ(config.default_window_icon.rgba.size(), 4096u);
    // The logo sits on a transparent background: the corner is clear, the centre is not.
    EXPECT_EQ(config.default_window_icon.rgba[3], 0);
    // Row 16, column 16 is pixel 16 * 32 + 16 = 528; its alpha is the fourth byte, at 528 * 4 + 3
    // = 2115.
    EXPECT_EQ(config.default_window_icon.rgba[(16 * 32 + 16) * 4 + 3], 255);
}

TEST(BuildContext, WindowShellContextTakesTheIdentityNotTheBundles) {
    const auto config = build_context(frontend_files::FrontendFiles::built_in());
    const auto context = window_shell_context(config);
    EXPECT_EQ(context.product_name, "Tamrik App Generator");
    EXPECT_EQ(context.version, "0.1.0");
    EXPECT_EQ(context.identifier, config.settings.identifier);
    EXPECT_EQ(context.init_scripts.size(), 6u);
    EXPECT_EQ(context.access.allowed_commands.size(), 94u);
    // Equal addresses, not just equal pixels: the context shares the icon's bytes with the
    // configuration, and a change that copies them fails here.
    EXPECT_EQ(context.default_window_icon.rgba.data(), config.default_window_icon.rgba.data());
}

// Nothing in the compared fields may depend on the moment or the number of builds.
TEST(BuildContext, TwoBuildsHaveTheSameContent) {
    const auto a = build_context(frontend_files::FrontendFiles::built_in());
    const auto b = build_context(frontend_files::FrontendFiles::built_in());
    EXPECT_EQ(a.settings.identifier, b.settings.identifier);
    EXPECT_EQ(a.access.allowed_commands, b.access.allowed_commands);
    EXPECT_EQ(a.build_folder, b.build_folder);
}

// "12.3.45-rc.1+build.7" splits into 12, 3, 45, then "rc.1" after the hyphen and "build.7" after
// the plus; a part that is absent stays empty.
TEST(SemVer, ParsesCoreAndOptionalParts) {
    EXPECT_EQ(parse_semver("0.1.0"), (SemVer{0, 1, 0, "", ""}));
    EXPECT_EQ(parse_semver("12.3.45-rc.1+build.7"), (SemVer{12, 3, 45, "rc.1", "build.7"}));
    EXPECT_EQ(parse_semver("1.2.3+meta"), (SemVer{1, 2, 3, "", "meta"}));
    // The whole text must be a version: three numbers without leading zeros, no prefix or trailing
    // space, and no hyphen or plus with nothing behind it.
    for (const char* bad : {"", "1", "1.2", "1.2.x", "01.2.3", "1.2.3-", "1.2.3+", "1.2.3 ", "v1.2.3", "1..3"})
        EXPECT_FALSE(parse_semver(bad)) << bad;
}

TEST(FrontendFiles, GetDecompressesTheTwoScriptsAndNothingElse) {
    const auto files = frontend_files::FrontendFiles::built_in();
    std::vector<std::string> keys;
    for (const auto& [key, compressed] : files.list()) keys.push_back(key);
    EXPECT_THAT(keys, ::testing::UnorderedElementsAre("/main.js", "/tailwind.js"));

    for (const char* name : {"main.js", "tailwind.js"}) {
        const auto content = files.get(std::string("/") + name);
        ASSERT_TRUE(content) << name;
        EXPECT_EQ(*content, read_source_file(std::string("dist/") + name)) << name;
    }
    // Lookup is exact, with the leading slash and in the same case; a folder path does not fall
    // back to a start page.
    for (const char* missing : {"/index.html", "main.js", "/MAIN.JS", "", "/"}) EXPECT_FALSE(files.get(missing));
}

TEST(FrontendFiles, ScriptHashesAreMainThenTailwind) {
    const auto files = frontend_files::FrontendFiles::built_in();
    // The page asked about is not itself among the files, yet its script hashes are returned.
    // Their order matters, as the loop compares by position.
    const auto hashes = files.script_hashes("/index.html");
    ASSERT_EQ(hashes.size(), 2u);
    const char* order[] = {"/main.js", "/tailwind.js"};
    for (std::size_t i = 0; i < 2; ++i) {
        // The hash is taken over the decompressed script, the bytes a page would run, not over the
        // stored Brotli data.
        const auto content = *files.get(order[i]);
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256(content.data(), content.size(), digest);
        const std::string expected =
            "'sha256-" + base64::encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest)) + "'";
        EXPECT_EQ(hashes[i].value, expected);
        // The opening quote and "sha256-" take 8 characters, 32 digest bytes become 44 in base64,
        // and the closing quote makes 53.
        EXPECT_EQ(hashes[i].value.size(), 53u);
    }
}

TEST(FrontendFiles, BrotliRejectsDamagedStreams) {
    const auto files = frontend_files::FrontendFiles::built_in();
    const auto compressed = files.list().at("/main.js");
    // An own copy, so that a byte can be appended without touching the embedded data.
    std::vector<std::uint8_t> bytes(compressed.begin(), compressed.end());
    EXPECT_FALSE(frontend_files::brotli_decompress(std::span(bytes).first(bytes.size() / 2)));
    // The copy is still complete here, since the half above was only a view of it. One surplus
    // byte after a finished stream must be refused too.
    bytes.push_back(0);
    EXPECT_FALSE(frontend_files::brotli_decompress(bytes));
    EXPECT_FALSE(frontend_files::brotli_decompress({}));
}

}  // namespace
}  // namespace tamrik::built_in_config
