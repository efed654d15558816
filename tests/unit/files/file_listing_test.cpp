// file_list, file_find and get_current_dir: the folder choice, sort and walk orders, links, the
// modification-time rule, names that are not UTF-8, unreadable folders, and the log lines.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include <gtest/gtest.h>

#include "files/file_service.hpp"
#include "support/file_fixtures.hpp"
#include "support/io/file_system.hpp"

namespace tamrik {
namespace {

using namespace testing;

// Keeps the order of the reply, which is what the file_list tests check. Tests of file_find sort
// the result themselves when the order depends on the file system.
std::vector<std::string> names_of(const Json& list) {
    std::vector<std::string> out;
    for (const auto& item : list) out.push_back(item["name"].get<std::string>());
    return out;
}

// The entries of a folder in the order the system delivers them.
std::vector<std::string> system_order(const std::string& folder) {
    std::vector<std::string> out;
    // A folder that cannot be opened gives an empty list: the loop condition then yields null at
    // once, and closedir is not called on a null pointer.
    DIR* dir = ::opendir(folder.c_str());
    while (dirent* e = dir ? ::readdir(dir) : nullptr)
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
    if (dir) ::closedir(dir);
    return out;
}

// lstat measures a link itself and not its target. The -1 for a failed call cannot equal a
// reported size, so a missing path fails the comparison.
off_t own_size(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Sets access and modification time alike, on the link itself if the path is one. The ASSERT
// returns from this helper and not from the calling test, so the test records a failure but runs
// on.
void set_mtime(const std::string& path, time_t seconds, long nanoseconds) {
    timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class FileList : public ::testing::Test {
protected:
    ScratchFolder dir;
};

// Names compare as raw bytes, without regard to language or type: capitals (B is 0x42, Z is 0x5A)
// come before "_" (0x5F), then lowercase letters, and "é" last because its UTF-8 form starts with
// 0xC3. The folder "a" sorts among the files, ahead of "a.txt", whose name it begins.
TEST_F(FileList, SortsByNameBytes) {
    for (const char* name : {"b.txt", "B.txt", "a.txt", "_x", "é", "Z"}) write_bytes(dir / name, "");
    ::mkdir((dir / "a").c_str(), 0755);
    Json list = data_of(call("file_list", {{"directory", dir.path()}}));
    EXPECT_EQ(names_of(list), (std::vector<std::string>{"B.txt", "Z", "_x", "a", "a.txt", "b.txt", "é"}));
    // An empty folder gives an empty array, not null and not an error.
    EXPECT_EQ(data_of(call("file_list", {{"directory", dir / "a"}})), Json::array());
}

TEST_F(FileList, RecordShapeAndPathJoining) {
    write_bytes(dir / "n.txt", "12345");
    ::mkdir((dir / "sub").c_str(), 0755);
    set_mtime(dir / "n.txt", 1714979289, 0);
    // The folder is passed with a trailing slash, and the expected path has a single one: a
    // separator is added only when the text does not already end in one.
    Json list = data_of(call("file_list", {{"directory", dir.path().string() + "/"}}));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(json::write(list[0]), json::write(Json{{"name", "n.txt"}, {"path", dir / "n.txt"}, {"size", 5},
                                                     {"is_dir", false}, {"modified", "2024-05-06T07:08:09Z"}}));
    EXPECT_EQ(list[1]["path"], dir / "sub");
    EXPECT_EQ(list[1]["is_dir"], true);
    EXPECT_EQ(list[1]["size"], own_size(dir / "sub"));  // the folder's own size, not its contents

    // The folder text is used as given: a doubled separator stays.
    std::string doubled = dir.path().string() + "//sub/..";
    // Nothing in the given text is resolved or shortened, so the path ends in "//sub/../n.txt"
    // behind the scratch folder. Index 0 is n.txt, since "n" sorts before "s".
    EXPECT_EQ(data_of(call("file_list", {{"directory", doubled}}))[0]["path"], doubled + "/n.txt");
}

// file_list describes a link by what lstat says. to_file has the size 4, the length of its target
// text "file", and not the 10 bytes of the file; to_folder is not a folder; and the dangling link
// is listed like the others, with size 14.
TEST_F(FileList, LinksAreShownAsThemselves) {
    write_bytes(dir / "file", "0123456789");
    ::mkdir((dir / "folder").c_str(), 0755);
    ASSERT_EQ(::symlink("file", (dir / "to_file").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "folder").c_str(), (dir / "to_folder").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere/at/all", (dir / "dangling").c_str()), 0);
    Json list = data_of(call("file_list", {{"directory", dir.path()}}));
    struct Case {
        const char* name;
        bool is_dir;
    } cases[] = {{"dangling", false}, {"file", false}, {"folder", true}, {"to_file", false}, {"to_folder", false}};
    ASSERT_EQ(list.size(), std::size(cases));
    // The table is compared by position, so its rows must stay in the byte order of the names when
    // a case is added.
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i]["name"], cases[i].name);
        EXPECT_EQ(list[i]["is_dir"], cases[i].is_dir) << cases[i].name;
        EXPECT_EQ(list[i]["size"], own_size(dir / cases[i].name)) << cases[i].name;
    }
}

// Fractions of a second are cut off, not rounded, so 999999999 nanoseconds still show :09. Times
// before 1970 are shown as the epoch; the last row lies half a second before it, as the
// nanoseconds count forward from second -1.
TEST_F(FileList, ModifiedTimeRule) {
    struct Case {
        const char* name;
        time_t seconds;
        long nanoseconds;
        const char* shown;
    } cases[] = {
        {"fraction", 1714979289, 999999999, "2024-05-06T07:08:09Z"},
        {"epoch", 0, 0, "1970-01-01T00:00:00Z"},
        {"before_1970", -86400 * 365, 0, "1970-01-01T00:00:00Z"},
        {"just_before", -1, 500000000, "1970-01-01T00:00:00Z"},
    };
    for (const auto& c : cases) {
        write_bytes(dir / c.name, "");
        set_mtime(dir / c.name, c.seconds, c.nanoseconds);
    }
    Json list = data_of(call("file_list", {{"directory", dir.path()}}));
    for (const auto& item : list) {
        // The reply is sorted by name while the table is not, so the row is looked up by name.
        auto c = std::find_if(std::begin(cases), std::end(cases), [&](const Case& k) { return item["name"] == k.name; });
        ASSERT_NE(c, std::end(cases));
        EXPECT_EQ(item["modified"], c->shown) << c->name;
    }
    // Beyond the calendar's range the current time stands in.
    auto now = UtcTime::now().seconds;
    // `now` is read first, so a substituted current time cannot be smaller. 8210266876799 is the
    // last value returned unchanged and one second more is replaced; the 60 seconds below leave
    // room for a slow run while still ruling out the original value.
    EXPECT_GE(fs::whole_seconds_time(LLONG_MAX).seconds, now);
    EXPECT_EQ(fs::whole_seconds_time(8210266876799).seconds, 8210266876799);
    EXPECT_GE(fs::whole_seconds_time(8210266876800).seconds, now);
    EXPECT_LT(fs::whole_seconds_time(8210266876800).seconds, now + 60);
}

// A byte that cannot be decoded becomes U+FFFD, written EF BF BD in UTF-8. The lone E9 gives one
// such character, and FF FE gives two. Such a name no longer leads back to the file on disk, but
// the reply stays valid text.
TEST_F(FileList, NamesThatAreNotUtf8) {
    write_bytes(dir / "caf\xE9.txt", "x");
    ::mkdir((dir / "\xFF\xFE").c_str(), 0755);
    Json list = data_of(call("file_list", {{"directory", dir.path()}}));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["name"], "caf\xEF\xBF\xBD.txt");
    EXPECT_EQ(list[0]["path"], dir / "caf\xEF\xBF\xBD.txt");
    EXPECT_EQ(list[1]["name"], "\xEF\xBF\xBD\xEF\xBF\xBD");
    // file_find applies the same replacement and returns the file alone, as it does not report
    // folders.
    Json found = data_of(call("file_find", {{"directory", dir.path()}}));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]["name"], "caf\xEF\xBF\xBD.txt");
}

TEST_F(FileList, FolderChoiceAndEntryLog) {
    // The current folder belongs to the whole process, so it is saved here and put back after the
    // loop, before later tests depend on it.
    char cwd[PATH_MAX];
    ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    write_bytes(dir / "here.txt", "");
    LogCapture logs;
    // A missing directory, null and "" all list the current folder by its absolute path, yet the
    // log keeps "" apart as Some(""). "." is used as given, so the path stays relative, and "./"
    // does not get a second slash.
    struct Case {
        Json args;
        std::string path;  // of the one entry
        std::string logged;
    } cases[] = {
        {Json::object(), dir / "here.txt", "None"},
        {{{"directory", nullptr}}, dir / "here.txt", "None"},
        {{{"directory", ""}}, dir / "here.txt", "Some(\"\")"},
        {{{"directory", "."}}, "./here.txt", "Some(\".\")"},
        {{{"directory", "./"}}, "./here.txt", "Some(\"./\")"},
    };
    for (const auto& c : cases) {
        logs.clear();
        Json list = data_of(call("file_list", c.args));
        ASSERT_EQ(list.size(), 1u) << json::write(c.args);
        EXPECT_EQ(list[0]["path"], c.path) << json::write(c.args);
        // Comparing the whole list also proves that a successful call logs one line and nothing
        // more.
        EXPECT_EQ(logs.lines("file_service"),
                  (std::vector<LogLine>{{"file_service", spdlog::level::info, "Listing files in directory: " + c.logged}}));
    }
    ASSERT_EQ(::chdir(cwd), 0);

    // Without a current folder the home folder is listed.
    ScratchFolder home;
    write_bytes(home / "home.txt", "");
    ScratchFolder gone;
    // Changing HOME and deleting the current folder would disturb the tests that follow, so both
    // happen in a child process, which sends its two answers back as one text.
    auto text = run_in_child([&] {
        ::setenv("HOME", home.path().c_str(), 1);
        // Removing the folder the process stands in leaves it without a current folder: getcwd
        // then fails with ENOENT. file_list falls back to HOME, while get_current_dir reports the
        // error.
        if (::chdir(gone.path().c_str()) != 0 || ::rmdir(gone.path().c_str()) != 0) return std::string("setup failed");
        return file_service::file_list(std::nullopt).to_json() + "\n" + file_service::get_current_dir().to_json();
    }, false);
    ASSERT_TRUE(text);
    // The first line break separates the two replies. This relies on each reply being written on
    // one line, with breaks inside strings escaped.
    auto newline = text->find('\n');
    ASSERT_NE(newline, std::string::npos) << *text;
    EXPECT_NE(text->find("\"path\":\"" + home.path().string() + "/home.txt\""), std::string::npos) << *text;
    EXPECT_EQ(error_in(text->substr(newline + 1)), "Failed to get current directory: No such file or directory (os error 2)");
}

TEST_F(FileList, Failures) {
    write_bytes(dir / "plain", "");
    LogCapture logs;
    // The length 3 keeps the zero byte inside the string. Such a name must be refused before it
    // reaches the system, where it would end at the zero byte and mean the folder "a".
    struct Case {
        std::string directory;
        std::string error;
    } cases[] = {
        {dir / "plain", "Error listing files: Not a directory (os error 20)"},
        {dir / "missing", "Error listing files: No such file or directory (os error 2)"},
        {std::string("a\0b", 3), "Error listing files: file name contained an unexpected NUL byte"},
    };
    for (const auto& c : cases) {
        logs.clear();
        EXPECT_EQ(error_of(call("file_list", {{"directory", c.directory}})), c.error);
        // A failed listing writes two records, the entry line and then the error with the same
        // text as the reply. file_find differs here and logs no failure.
        auto lines = logs.lines("file_service");
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1], (LogLine{"file_service", spdlog::level::err, c.error}));
    }
    // The log is cleared on each pass, so this is the entry line of the last case, with the zero
    // byte written as an escape.
    EXPECT_EQ(logs.lines("file_service")[0].text, "Listing files in directory: Some(\"a\\0b\")");

    // Unreadable for a user without rights: the whole listing fails.
    ::mkdir((dir / "locked").c_str(), 0700);
    write_bytes(dir / "locked/secret.txt", "");
    // Root passes permission checks, so the call runs without its rights. Here the locked folder
    // is the one asked for, so the whole call fails; inside a file_find walk such a folder is
    // passed over.
    auto text = run_as_nobody([&] { return file_service::file_list(dir / "locked").to_json(); });
    ASSERT_TRUE(text) << "the child without root's rights failed or died";
    EXPECT_EQ(error_in(*text), "Error listing files: Permission denied (os error 13)");
}

class FileFind : public ::testing::Test {
protected:
    ScratchFolder dir;
    // Runs file_find on the scratch folder. Null leaves the argument out, which means no filter,
    // while an empty array is sent and matches nothing. The names are sorted because the walk
    // follows the system's order.
    std::vector<std::string> found_names(const Json& extensions) {
        Json args = {{"directory", dir.path()}};
        if (!extensions.is_null()) args["extensions"] = extensions;
        auto names = names_of(data_of(call("file_find", args)));
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(FileFind, ExtensionFilter) {
    for (const char* name : {"a.png", "b.JPG", "c.Png", "d.txt", "Makefile", ".bashrc", ".png", "e.", "sub/f.PNG", "g.jpg.bak"})
        write_bytes(dir / name, "");
    using V = std::vector<std::string>;
    // Extensions are given without a dot and compared without regard to case, so "PNG" finds c.Png
    // and ".png" finds nothing. The extension is what follows the last dot: g.jpg.bak has "bak"
    // and is not found by "jpg". A name with just a leading dot, such as .png, has no extension.
    struct Case {
        Json extensions;
        V names;
    } cases[] = {
        {Json::array({"PNG", "jpg"}), V{"a.png", "b.JPG", "c.Png", "f.PNG"}},
        {Json::array({".png"}), V{}},
        {Json::array(), V{}},
        {Json::array({""}), V{"e."}},  // "e." has the empty extension; names without a "." have none
        {Json::array({"bak"}), V{"g.jpg.bak"}},
        {nullptr, V{".bashrc", ".png", "Makefile", "a.png", "b.JPG", "c.Png", "d.txt", "e.", "f.PNG", "g.jpg.bak"}},
    };
    for (const auto& c : cases) EXPECT_EQ(found_names(c.extensions), c.names) << json::write(c.extensions);
}

TEST_F(FileFind, WalkOrderAndRecords) {
    write_bytes(dir / "x.txt", "abc");
    write_bytes(dir / "A/a.txt", "");
    write_bytes(dir / "B/b.txt", "");
    write_bytes(dir / "B/deep/d.txt", "");
    write_bytes(dir / "B/c.txt", "");
    set_mtime(dir / "x.txt", 1714979289, 5);
    // Expected: a folder's own files in the system's order, then its folders, the last met first.
    std::function<void(const std::string&, std::vector<std::string>&)> expect_walk =
        [&](const std::string& folder, std::vector<std::string>& out) {
            // Models a walk that keeps pending folders on a stack. If the system delivers A,
            // x.txt, B, the result is x.txt, then b.txt and c.txt of B in the system's order, then
            // B/deep/d.txt, and A/a.txt at the end.
            std::vector<std::string> folders;
            for (const auto& name : system_order(folder)) {
                std::string path = folder + "/" + name;
                if (fs::is_dir(path)) folders.push_back(path);
                else out.push_back(path);
            }
            for (auto it = folders.rbegin(); it != folders.rend(); ++it) expect_walk(*it, out);
        };
    std::vector<std::string> expected;
    expect_walk(dir.path(), expected);
    Json found = data_of(call("file_find", {{"directory", dir.path()}}));
    std::vector<std::string> paths;
    for (const auto& item : found) {
        paths.push_back(item["path"].get<std::string>());
        EXPECT_EQ(item["is_dir"], false);
    }
    // The exact order can be checked because the expected list is read from the same unchanged
    // folders, whatever order the file system happens to use.
    EXPECT_EQ(paths, expected);
    auto x = std::find_if(found.begin(), found.end(), [](const Json& j) { return j["name"] == "x.txt"; });
    ASSERT_NE(x, found.end());
    EXPECT_EQ(json::write(*x), json::write(Json{{"name", "x.txt"}, {"path", dir / "x.txt"}, {"size", 3},
                                               {"is_dir", false}, {"modified", "2024-05-06T07:08:09Z"}}));
}

// Unlike file_list, file_find looks through links to files, but it does not enter linked folders,
// which also keeps "loop" from making the walk endless. The dangling link and the pipe are left
// out, since neither leads to a regular file.
TEST_F(FileFind, Links) {
    write_bytes(dir / "real/target.txt", "0123456789");
    ASSERT_EQ(::symlink("real/target.txt", (dir / "to_file.txt").c_str()), 0);
    ASSERT_EQ(::symlink("real", (dir / "to_folder").c_str()), 0);
    ASSERT_EQ(::symlink("missing.txt", (dir / "dangling.txt").c_str()), 0);
    ASSERT_EQ(::symlink("..", (dir / "real/loop").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "pipe.txt").c_str(), 0644), 0);
    Json found = data_of(call("file_find", {{"directory", dir.path()}}));
    std::vector<std::string> names = names_of(found);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"target.txt", "to_file.txt"}));
    // Both records show the target's 10 bytes; the link's own size would be 15, the length of
    // "real/target.txt".
    for (const auto& item : found) EXPECT_EQ(item["size"], 10) << item["name"];

    // A link given as the folder itself is followed.
    Json through = data_of(call("file_find", {{"directory", dir / "to_folder"}}));
    // The path keeps the link's name instead of the folder it leads to. "loop" lies inside this
    // folder as well, and the single result shows that it is still not entered.
    ASSERT_EQ(through.size(), 1u);
    EXPECT_EQ(through[0]["path"], dir / "to_folder/target.txt");
}

TEST_F(FileFind, FailuresOnlyForTheTopFolder) {
    write_bytes(dir / "plain", "");
    // An empty directory is an error here, whereas file_list takes it as the current folder.
    struct Case {
        std::string directory;
        std::string error;
    } cases[] = {
        {dir / "missing", "Error finding files: No such file or directory (os error 2)"},
        {dir / "plain", "Error finding files: Not a directory (os error 20)"},
        {"", "Error finding files: No such file or directory (os error 2)"},
    };
    LogCapture logs;
    for (const auto& c : cases) EXPECT_EQ(error_of(call("file_find", {{"directory", c.directory}})), c.error);
    // Only the entry records; a failure writes none.
    ASSERT_EQ(logs.lines("file_service").size(), 3u);
    EXPECT_EQ(logs.lines("file_service")[0].text, "Finding files in: " + dir / "missing" + " with extensions: None");
    logs.clear();
    // The filter is logged as a quoted list with inner quotation marks escaped, so an extension
    // containing one cannot be misread as two items.
    call("file_find", {{"directory", dir.path()}, {"extensions", {"PNG", "a\"b"}}});
    EXPECT_EQ(logs.lines("file_service"),
              (std::vector<LogLine>{{"file_service", spdlog::level::info,
                                     "Finding files in: " + dir.path().string() + " with extensions: Some([\"PNG\", \"a\\\"b\"])"}}));

    // An unreadable subfolder is skipped silently.
    write_bytes(dir / "open/seen.txt", "");
    write_bytes(dir / "locked/hidden.txt", "");
    ::chmod((dir / "locked").c_str(), 0700);
    // Mode 0700 shuts the child out of "locked". The walk goes on without it, and the reply gives
    // no sign of the gap: hidden.txt is just absent.
    auto text = run_as_nobody([&] { return file_service::file_find(dir.path(), std::nullopt).to_json(); });
    ASSERT_TRUE(text) << "the child without root's rights failed or died";
    json::ParseError error;
    auto envelope = json::parse(*text, &error);
    ASSERT_TRUE(envelope);
    std::vector<std::string> names = names_of(data_of(*envelope));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"plain", "seen.txt"}));
}

TEST(CurrentDir, AnswersTheProcessFolder) {
    // The expected value comes from getcwd in this same process, so the test holds wherever it is
    // started.
    char cwd[PATH_MAX];
    ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
    EXPECT_EQ(data_of(call("get_current_dir", Json::object())), cwd);
}

}  // namespace
}  // namespace tamrik
