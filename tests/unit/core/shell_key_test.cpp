// Reading which bundle key a shell executable trusts from its file, with files the ELF tools of Debian
// make and change: the command runner, stripped, without its key section, cut short or of another kind.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/bundle_signature.hpp"
#include "core/shell_key.hpp"
#include "support/bundle_fixture.hpp"
#include "support/io/unique_fd.hpp"
#include "support/run_program.hpp"

namespace tamrik {
namespace {

namespace fs = std::filesystem;
using testing::run_program;

// The key text of the first `image_size` bytes of the file (all of it by default), or "error: ...".
std::string key_in(const fs::path& file, std::optional<std::uint64_t> image_size = std::nullopt) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return "cannot open";
    auto key = shell_key::read(fd.get(), image_size.value_or(fs::file_size(file)));
    return key ? *key : "error: " + key.error().text;
}

fs::path runner() { return testing::env_path("TAMRIK_COMMAND_RUNNER"); }

TEST(ShellKey, ReadFromTheExecutablesFile) {
    testing::ScratchFolder dir;
    const std::string trusted(bundle_signature::builtin_key_text());
    const std::string image = testing::read_file(runner());
    auto copy = [&](const std::string& name, const std::string& bytes) {
        testing::write_file(dir / name, bytes);
        return dir / name;
    };
    // A copy of the runner as binutils' program makes it: `program options... IN -o OUT`.
    auto made_by = [&](const std::string& name, std::vector<std::string> argv) {
        argv.insert(argv.end(), {runner().string(), "-o", (dir / name)});
        EXPECT_EQ(run_program(argv).status, 0) << argv[0];
        return dir / name;
    };
    std::string other_class = image;
    other_class[4] = 1;  // ELFCLASS32
    std::string no_headers = image;
    for (std::size_t at : {0x28, 0x29, 0x2A, 0x2B}) no_headers[at] = 0;  // e_shoff

    struct Case {
        const char* what;
        fs::path file;
        std::optional<std::uint64_t> image_size;
        std::string expected;
    } cases[] = {
        {"the runner as built", runner(), std::nullopt, trusted},
        {"stripped of every symbol and debug section",
         made_by("stripped", {"/usr/bin/strip", "--strip-all"}), std::nullopt, trusted},
        {"with a bundle appended, read up to the payload", copy("packed", image + '\0' + std::string(5000, 'p')),
         image.size(), trusted},
        {"without its key section", made_by("keyless", {"/usr/bin/strip", "--remove-section=.tamrik_bundle_key"}),
         std::nullopt, "error: it has no section .tamrik_bundle_key: not a Tamrik shell, or one too old to tell its key"},
        {"a program of Debian's", "/bin/true", std::nullopt,
         "error: it has no section .tamrik_bundle_key: not a Tamrik shell, or one too old to tell its key"},
        {"a script", copy("script", "#!/bin/sh\nexit 0\n"), std::nullopt, "error: it is not an ELF executable"},
        {"an empty file", copy("empty", ""), std::nullopt, "error: it is not an ELF executable"},
        {"a 32-bit ELF header", copy("class32", other_class), std::nullopt,
         "error: it is not a 64-bit little-endian ELF executable"},
        {"no section headers", copy("no-headers", no_headers), std::nullopt,
         "error: it has no section headers (stripped of them?)"},
        {"cut short before its section headers", copy("cut", image.substr(0, image.size() / 2)), std::nullopt,
         "error: its section headers lie past the end of the executable"},
        {"an image bound before its section headers", runner(), image.size() - 64,
         "error: its section headers lie past the end of the executable"},
    };
    for (const auto& c : cases) EXPECT_EQ(key_in(c.file, c.image_size), c.expected) << c.what;
}

}  // namespace
}  // namespace tamrik
