// The ZIP64 limits, which need sizes and counts that take a while to reach: the large-file rule at 4 GiB
// (on sparse files, so that nothing large is ever written to disk) and the entry count past 65,535.
#include <fcntl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/archive/zip_format.hpp"
#include "support/archive_fixture.hpp"
#include "support/io/unique_fd.hpp"

namespace tamrik {
namespace {

using namespace tamrik::testing;

// One more than 4294967295, the largest value a 32-bit size field of a ZIP header can hold.
constexpr std::uint64_t k4GiB = std::uint64_t{1} << 32;

// The two inputs differ by a single byte in size, so a rule that compares with the wrong bound, or
// with > in place of >=, fails one of the cases.
TEST(Zip64, LargeFileFlagFromExactly4GiB) {
    ScratchFolder dir;
    struct Case {
        const char* name;
        std::uint64_t size;
        bool large;
    } cases[] = {{"below.bin", k4GiB - 1, false}, {"at.bin", k4GiB, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // Extending the empty file leaves a hole that reads as zeros; the three bytes written
            // at size - 3 end exactly at the size, so they do not lengthen it.
            UniqueFd fd(::open((dir / c.name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
            ASSERT_EQ(::ftruncate(fd.get(), static_cast<off_t>(c.size)), 0);
            ASSERT_EQ(::pwrite(fd.get(), "end", 3, static_cast<off_t>(c.size - 3)), 3);
        }
        const std::string archive = dir / (std::string(c.name) + ".zip");
        auto reply = call_archive("file_compress", {{"input_paths", {dir / c.name}}, {"output_path", archive}});
        ASSERT_TRUE(reply["success"].get<bool>()) << reply;
        // 64 bytes cover the whole local header in both cases: 30 fixed bytes, a name of at most 9
        // and an extra field of at most 20.
        std::string header(64, '\0');
        {
            UniqueFd fd(::open(archive.c_str(), O_RDONLY));
            ASSERT_EQ(::pread(fd.get(), header.data(), header.size(), 0), 64);
        }
        const std::size_t name_length = zip_format::get16(header, 26);
        const std::size_t extra_length = zip_format::get16(header, 28);
        EXPECT_EQ(zip_format::get16(header, 4), c.large ? zip_format::kVersionZip64 : zip_format::kVersionDeflate);
        // The 20 bytes are a 2-byte id, a 2-byte length and two 8-byte sizes.
        EXPECT_EQ(extra_length, c.large ? 20u : 0u);
        if (c.large) {
            // The extra field follows the name, so for "at.bin" its id is read at 30 + 6 = 36.
            EXPECT_EQ(zip_format::get16(header, 30 + name_length), zip_format::kZip64ExtraId);
        }

        auto tested = run("unzip -tq " + shell_quote(archive));
        EXPECT_EQ(tested.status, 0) << tested.output;
        auto python = run_python("import zipfile\ni = zipfile.ZipFile(" + shell_quote(archive) +
                                 ").infolist()[0]\nprint(i.filename, i.file_size)");
        EXPECT_EQ(python.output, std::string(c.name) + " " + std::to_string(c.size) + "\n");
        std::filesystem::remove(dir / c.name);
    }
}

// 65,535 entries and more need the ZIP64 end records.
TEST(ZipInterop, EntryCountBeyondTheClassicLimit) {
    ScratchFolder dir;
    // 64 folders of 1024 empty files make 65536 files, already one past what a 16-bit count holds
    // before any folder entry is added.
    for (int folder = 0; folder < 64; ++folder) {
        const std::string path = dir / ("many/" + std::to_string(folder));
        std::filesystem::create_directories(path);
        for (int file = 0; file < 1024; ++file) {
            UniqueFd fd(::open((path + "/" + std::to_string(file)).c_str(), O_WRONLY | O_CREAT, 0644));
        }
    }
    auto reply = call_archive("file_compress", {{"input_paths", {dir / "many"}}, {"output_path", dir / "many.zip"}});
    ASSERT_TRUE(reply["success"].get<bool>()) << reply;
    EXPECT_EQ(reply["data"]["files"], 65536);
    auto python = run_python("import zipfile\nz = zipfile.ZipFile(" + shell_quote(dir / "many.zip") +
                             ")\nprint(len(z.infolist()), z.infolist()[-1].filename)");
    // Folders have entries too: 65536 files, 64 numbered folders and "many" itself give 65601. The
    // last name shows that entries are sorted as text, where "9" follows "63" and "999" follows
    // "1023".
    EXPECT_EQ(python.output, "65601 many/9/999\n");
    auto tested = run("unzip -tq " + shell_quote(dir / "many.zip"));
    EXPECT_EQ(tested.status, 0) << tested.output.substr(0, 2000);
}

}  // namespace
}  // namespace tamrik
