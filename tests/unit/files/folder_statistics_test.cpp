// analyze_folder_statistics: the totals of each subfolder, links and unreadable folders, the order of
// the records, the worker plan and the usable CPU count.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "files/folder_statistics.hpp"
#include "support/file_fixtures.hpp"
#include "support/limited_child.hpp"
#include "support/threads/available_cpus.hpp"

namespace tamrik {
namespace {

using namespace testing;
using L = spdlog::level::level_enum;

// Sets access and modification time alike, and AT_SYMLINK_NOFOLLOW makes it stamp a link itself
// rather than its target. ASSERT_EQ needs a void function, and a failure here leaves only this
// helper: the calling test goes on with the old times.
void set_mtime(const std::string& path, time_t seconds, long nanoseconds) {
    timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Returns the first record with that name, or a null Json when there is none, so callers test
// is_null() both to require a record and to prove it absent.
Json record_named(const Json& records, const std::string& name) {
    for (const auto& r : records)
        if (r["name"] == name) return r;
    return nullptr;
}

// GoogleTest builds a new fixture object for each test, so each starts with its own scratch folder
// and cannot see another's files.
class FolderStatistics : public ::testing::Test {
protected:
    ScratchFolder dir;
    Json analyze(const std::string& base) { return data_of(call("analyze_folder_statistics", {{"basePath", base}})); }
};

TEST_F(FolderStatistics, TotalsOfEachSubfolder) {
    write_bytes(dir / "three/a", "abc");
    write_bytes(dir / "three/b", "def");
    write_bytes(dir / "three/c", "ghij");
    write_bytes(dir / "nested/one/deep.txt", "12345678");
    ::mkdir((dir / "nested/one/empty").c_str(), 0755);
    ::mkdir((dir / "empty").c_str(), 0755);
    ::mkdir((dir / "chain").c_str(), 0755);
    ::mkdir((dir / "chain/x").c_str(), 0755);
    ::mkdir((dir / "chain/x/y").c_str(), 0755);
    write_bytes(dir / "top_level_file.txt", "not in any record");
    // The times are set after all writes, because writing a file moves its modification time. a
    // and b share a second and differ only in nanoseconds, while c is older, so the newest time of
    // "three" must be 1714979289 whichever of the two wins.
    set_mtime(dir / "three/a", 1714979289, 100);
    set_mtime(dir / "three/b", 1714979289, 900);
    set_mtime(dir / "three/c", 1600000000, 0);
    // One nanosecond short of the next second: the expected 22:13:20 shows that the fraction is
    // cut off, not rounded up.
    set_mtime(dir / "nested/one/deep.txt", 1700000000, 999999999);

    Json records = analyze(dir.path());
    // Four subfolders give four records; the file lying directly in the base adds none and is not
    // in any total.
    ASSERT_EQ(records.size(), 4u);
    // The average is a whole-number division: "three" holds 3 + 3 + 4 = 10 bytes in 3 files,
    // giving 3. Depth counts levels below the subfolder, so nested/one/empty gives 2 even though
    // the last folder holds nothing. With no files, the average is 0 and the newest time is the
    // epoch.
    struct Expect {
        const char* name;
        std::uint64_t size, files, dirs;
        const char* newest;
        std::uint64_t avg, largest;
        std::uint32_t depth;
    } expected[] = {
        {"three", 10, 3, 0, "2024-05-06T07:08:09Z", 3, 4, 0},
        {"nested", 8, 1, 2, "2023-11-14T22:13:20Z", 8, 8, 2},
        {"chain", 0, 0, 2, "1970-01-01T00:00:00Z", 0, 0, 2},
        {"empty", 0, 0, 0, "1970-01-01T00:00:00Z", 0, 0, 0},
    };
    for (const auto& e : expected) {
        Json r = record_named(records, e.name);
        ASSERT_FALSE(r.is_null()) << e.name;
        Json want = {{"name", e.name},      {"path", dir / e.name},   {"size", e.size},          {"file_count", e.files},
                     {"dir_count", e.dirs}, {"last_modified", e.newest}, {"avg_file_size", e.avg}, {"largest_file_size", e.largest},
                     {"depth", e.depth},    {"is_dir", true}};
        // Comparing the whole written record also catches a field that is extra or missing, which
        // checks of single fields would let through.
        EXPECT_EQ(json::write(r), json::write(want));
    }
    // Only the first two places are fixed here: "chain" and "empty" both have size 0, and their
    // order is left open.
    EXPECT_EQ(records[0]["name"], "three");
    EXPECT_EQ(records[1]["name"], "nested");
}

TEST_F(FolderStatistics, RecordsComeLargestFirst) {
    // More subfolders than workers, so chunks hold several folders each.
    for (int i = 0; i < 60; ++i) write_bytes(dir / ("f" + std::to_string(i) + "/data"), std::string((i * 7919) % 503 + 1, 'x'));
    Json records = analyze(dir.path());
    ASSERT_EQ(records.size(), 60u);
    // Starts at 1 because each record is compared with the one before it. Equal neighbours would
    // pass, since the order is by size alone.
    for (std::size_t i = 1; i < records.size(); ++i)
        EXPECT_GE(records[i - 1]["size"].get<std::uint64_t>(), records[i]["size"].get<std::uint64_t>());
}

TEST_F(FolderStatistics, LinksAreNotCounted) {
    write_bytes(dir / "target/file", "0123456789");
    write_bytes(dir / "holder/own", "12");
    ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "link_to_folder").c_str()), 0);
    // The links inside "holder" lead to a folder, a file and nothing, and the pipe is neither file
    // nor folder. If links were followed, the 10 bytes of target/file would show up in the size of
    // "holder".
    ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "holder/inner_link").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "target/file").c_str(), (dir / "holder/file_link").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (dir / "holder/dangling").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "holder/pipe").c_str(), 0644), 0);
    Json records = analyze(dir.path());
    // Only "target" and "holder" are real folders, so the link beside them gets no record of its
    // own.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(record_named(records, "link_to_folder").is_null());
    Json holder = record_named(records, "holder");
    EXPECT_EQ(holder["size"], 2);
    EXPECT_EQ(holder["file_count"], 1);
    EXPECT_EQ(holder["dir_count"], 0);
}

TEST_F(FolderStatistics, NonUtf8NamesAndRelativeBase) {
    // The lone byte E9 is not valid UTF-8, so it cannot stand in JSON as it is; the expected name
    // and path carry the replacement character EF BF BD instead.
    write_bytes(dir / "caf\xE9/x", "1");
    // The trailing slash must not double up in the path: the record is expected with a single
    // separator.
    Json records = analyze(dir.path().string() + "/");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["name"], "caf\xEF\xBF\xBD");
    EXPECT_EQ(records[0]["path"], dir / "caf\xEF\xBF\xBD");

    char cwd[PATH_MAX];
    ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
    // The working folder belongs to the whole process, so it is put back before the result is
    // checked; a failed size check would otherwise leave later tests in the scratch folder.
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    Json relative = analyze(".");
    ASSERT_EQ(::chdir(cwd), 0);
    ASSERT_EQ(relative.size(), 1u);
    EXPECT_EQ(relative[0]["path"], "./caf\xEF\xBF\xBD");
}

TEST_F(FolderStatistics, ErrorsAndLogLines) {
    write_bytes(dir / "plain", "");
    write_bytes(dir / "only_files/a", "");
    ASSERT_EQ(::symlink("nowhere", (dir / "dangling").c_str()), 0);
    LogCapture logs;
    struct Case {
        std::string base;
        std::string error;
    } cases[] = {
        {dir / "plain", "Path is not a directory"},
        {dir / "missing", "Path does not exist"},
        {dir / "dangling", "Path does not exist"},
        {std::string("a\0b", 3), "Path does not exist"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(call("analyze_folder_statistics", {{"basePath", c.base}})), c.error);
    // One line for each of the four failed calls, so the failures themselves add nothing under
    // this logger.
    EXPECT_EQ(logs.lines("file_service").size(), 4u);  // only the entry records
    logs.clear();
    // A base holding only files is a success with an empty array, not an error.
    EXPECT_EQ(analyze(dir / "only_files"), Json::array());
    EXPECT_EQ(logs.lines("file_service"),
              (std::vector<LogLine>{{"file_service", L::info, "Analyzing folder statistics for: " + dir / "only_files"},
                                    {"file_service", L::info, "Analyzed statistics for 0 folders"}}));
}

TEST_F(FolderStatistics, UnreadableFolders) {
    write_bytes(dir / "base/open/file", "abc");
    write_bytes(dir / "base/locked/file", "hidden");
    write_bytes(dir / "base/outer/inner_locked/file", "hidden");
    write_bytes(dir / "base/outer/seen", "12");
    ::chmod((dir / "base/locked").c_str(), 0700);
    ::chmod((dir / "base/outer/inner_locked").c_str(), 0700);
    ::mkdir((dir / "sealed").c_str(), 0700);

    auto text = run_as_nobody([&] {
        LogCapture logs;
        std::string out = file_service::analyze_folder_statistics(dir / "base").to_json() + "\n" +
                          file_service::analyze_folder_statistics(dir / "sealed").to_json() + "\n";
        for (const auto& line : logs.lines("file_service"))
            if (line.level == L::warn) out += line.text + "\n";
        return out;
    });
    ASSERT_TRUE(text) << "the child without root's rights failed or died";
    std::vector<std::string> lines;
    // Takes the text up to each newline, so a last piece without one would be dropped; the child
    // therefore ends each entry with a newline.
    for (std::size_t at = 0, next; (next = text->find('\n', at)) != std::string::npos; at = next + 1)
        lines.push_back(text->substr(at, next - at));
    // Two answers plus exactly two warnings. An unreadable base is reported in its answer, and a
    // warning for it as well would make five lines.
    ASSERT_EQ(lines.size(), 4u) << *text;
    std::vector<std::string> warnings(lines.begin() + 2, lines.end());
    // Sorted because the order in which the two warnings arrive is not part of what is tested.
    std::sort(warnings.begin(), warnings.end());
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "Cannot access directory " + dir / "base/locked" + ": Permission denied (os error 13)",
                            "Cannot access directory " + dir / "base/outer/inner_locked" + ": Permission denied (os error 13)"}));
    auto newline = text->find('\n');
    json::ParseError error;
    auto envelope = json::parse(text->substr(0, newline), &error);
    ASSERT_TRUE(envelope);
    Json records = data_of(*envelope);
    // "open" and "outer" remain: an unreadable folder directly under the base loses its record,
    // while one further down still counts in its parent.
    ASSERT_EQ(records.size(), 2u) << json::write(records);
    EXPECT_TRUE(record_named(records, "locked").is_null());
    Json outer = record_named(records, "outer");
    EXPECT_EQ(outer["dir_count"], 1);  // the unreadable folder is counted, nothing else of it
    EXPECT_EQ(outer["size"], 2);
    // The unreadable folder raises dir_count but not the depth, unlike an empty folder that can be
    // read.
    EXPECT_EQ(outer["depth"], 0);
    EXPECT_EQ(error_in(lines[1]), "Error analyzing folder statistics: Permission denied (os error 13)");
}

// The figures follow from at most two workers per CPU, with zero CPUs taken as one. For 17 folders
// on 4 CPUs, 17 / 8 rounds up to chunks of 3, and 17 / 3 rounds up to 6 workers. Rounding the
// chunk up can thus leave fewer workers than the limit, as with 9 folders: chunks of 2 and 5
// workers.
TEST(FolderStatisticsPlan, WorkersAndChunks) {
    struct Case {
        std::size_t subfolders, cpus, chunk, workers;
    } cases[] = {
        {0, 4, 0, 0}, {1, 4, 1, 1}, {10, 4, 2, 5}, {8, 4, 1, 8}, {9, 4, 2, 5}, {17, 4, 3, 6},
        {100, 1, 50, 2}, {3, 0, 2, 2}, {1000, 8, 63, 16},
    };
    for (const auto& c : cases) {
        auto plan = file_service::plan_workers(c.subfolders, c.cpus);
        EXPECT_EQ(plan.chunk_size, c.chunk) << c.subfolders << " on " << c.cpus;
        EXPECT_EQ(plan.workers, c.workers) << c.subfolders << " on " << c.cpus;
    }
}

// A quota is divided by its period and rounded down, but never below one: 150000 / 100000 gives 1,
// and so does 50000 / 100000. A text without a period is read with 100000, so "400000" gives 4. No
// value means that the text sets no limit.
TEST(AvailableCpus, QuotaTexts) {
    struct Case {
        std::string cpu_max;
        std::optional<std::size_t> cpus;
    } cases[] = {
        {"max 100000", std::nullopt}, {"200000 100000", 2}, {"150000 100000", 1}, {"50000 100000", 1},
        {"400000", 4},                {"", std::nullopt},   {"-1 100000", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(cpus::from_cpu_max(c.cpu_max), c.cpus) << c.cpu_max;
    EXPECT_EQ(cpus::from_cfs(-1, 100000), std::nullopt);
    EXPECT_EQ(cpus::from_cfs(300000, 100000), 3u);

    // Never more than the affinity mask allows.
    cpu_set_t set;
    ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
    std::size_t mask = static_cast<std::size_t>(CPU_COUNT(&set));
    EXPECT_GE(cpus::available(), 1u);
    EXPECT_LE(cpus::available(), mask);
    // Narrowing the mask in a child keeps the test process, and the tests after this one, on all
    // their CPUs.
    auto text = run_in_child([] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(0, &one);
        if (::sched_setaffinity(0, sizeof one, &one) != 0) return std::string("?");
        return std::to_string(cpus::available());
    }, false);
    EXPECT_EQ(text, "1");
}

// A tree deeper than the process may hold descriptors: the walk needs no descriptor per level, so the
// figures stay exact. Run in a child allowed 64 open files, with a tree 300 levels deep.
TEST_F(FolderStatistics, TreeDeeperThanTheOpenFileLimit) {
    constexpr int kLevels = 300;
    std::string path = dir / "deep";
    ASSERT_EQ(::mkdir(path.c_str(), 0777), 0);
    // Made one level at a time from the level above, so no path grows past what the system takes.
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
    for (int level = 1; level <= kLevels; ++level) {
        ASSERT_EQ(::mkdirat(fd, "d", 0777), 0);
        // Each pass puts one two-byte file beside the new folder, so 300 passes give 300 files,
        // 300 folders and 600 bytes; the deepest folder stays empty.
        const int file = ::openat(fd, "f", O_WRONLY | O_CREAT, 0644);
        ASSERT_EQ(::write(file, "xy", 2), 2);
        ::close(file);
        // The next level is opened through the current descriptor, so that one may be closed only
        // afterwards. At most two folders are open at a time while the tree is built.
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
    }
    ::close(fd);
    auto ran = run_command_limited({.open_files = 64, .deadline_seconds = 120}, "analyze_folder_statistics",
                                   json::write(Json{{"basePath", dir.path().string()}}));
    // A child ended by a signal has no answer worth parsing, so this is checked before its output
    // is read.
    ASSERT_TRUE(ran.exited) << "signal " << ran.signal;
    const Json records = data_of(parse(first_line(ran.out)));
    ASSERT_EQ(records.size(), 1u) << ran.out;
    EXPECT_EQ(records[0]["dir_count"], kLevels);
    EXPECT_EQ(records[0]["file_count"], kLevels);
    EXPECT_EQ(records[0]["size"], 2 * kLevels);
    EXPECT_EQ(records[0]["depth"], kLevels);
}

}  // namespace
}  // namespace tamrik
