// The renderer switch: which folders of device nodes count as "a render node opens", and that the
// environment's own choice is kept.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "renderer_choice.hpp"
#include "support/scratch_folder.hpp"

namespace window_shell {
namespace {

namespace fs = std::filesystem;

enum class Entry { File, Folder, DanglingLink };

void make(const fs::path& path, Entry kind) {
    switch (kind) {
        // The stream is a temporary, so the file is written and closed by the end of the
        // statement, before anything looks at the folder.
        case Entry::File: std::ofstream(path).put('x'); break;
        case Entry::Folder: fs::create_directory(path); break;
        // No case creates an entry called "gone", so the link's target is missing.
        case Entry::DanglingLink: fs::create_symlink(path.parent_path() / "gone", path); break;
    }
}

TEST(RendererChoice, ARenderNodeCountsOnlyWhenItOpens) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, Entry>> entries;
        bool opens;
    };
    // Opening a folder or a dangling link for writing fails even for root, so these cases hold for
    // every user the tests run as.
    const Case cases[] = {
        {"empty folder", {}, false},
        {"a card node but no render node", {{"card0", Entry::File}}, false},
        {"a render node that opens", {{"card0", Entry::File}, {"renderD128", Entry::File}}, true},
        {"a render node name on a folder", {{"renderD128", Entry::Folder}}, false},
        {"a dangling render node link", {{"renderD128", Entry::DanglingLink}}, false},
        {"the second render node opens", {{"renderD128", Entry::Folder}, {"renderD129", Entry::File}}, true},
    };
    for (const auto& c : cases) {
        // A new scratch folder for each case keeps one case's nodes out of the next: a renderD128
        // file left behind would make the folder cases pass as opening.
        tamrik::testing::ScratchFolder scratch;
        const fs::path folder = scratch.path() / "dri";
        fs::create_directory(folder);
        for (const auto& [name, kind] : c.entries) make(folder / name, kind);
        EXPECT_EQ(render_node_opens(folder.string()), c.opens) << c.what;
    }
    // A folder that does not exist counts as one without a render node.
    EXPECT_FALSE(render_node_opens("/nonexistent/tamrik/dri"));
}

TEST(RendererChoice, SwitchesDmabufOffOnlyWithoutRenderNodeAndKeepsTheEnvironmentsChoice) {
    tamrik::testing::ScratchFolder scratch;
    const fs::path without = scratch.path() / "without", with = scratch.path() / "with";
    fs::create_directory(without);
    fs::create_directory(with);
    make(with / "renderD128", Entry::File);
    struct Case {
        const char* before;  // null: unset
        const fs::path* folder;
        const char* after;
    };
    // The variable changes only in the first case, where it is unset and no render node opens. A
    // value already there stays, even "0" with no render node.
    const Case cases[] = {
        {nullptr, &without, "1"},
        {nullptr, &with, nullptr},
        {"0", &without, "0"},  // the user asked for DMA-BUF
        {"1", &with, "1"},
    };
    // Each case sets or clears the variable itself, because the call before may have changed it:
    // the first case leaves "1", which the second would otherwise take for the environment's own
    // choice.
    for (const auto& c : cases) {
        if (c.before) setenv(kDisableDmabufVariable, c.before, 1);
        else unsetenv(kDisableDmabufVariable);
        choose_webkit_renderer(c.folder->string());
        // Read again after the call, since setenv and unsetenv can invalidate an earlier pointer.
        const char* after = std::getenv(kDisableDmabufVariable);
        if (c.after) {
            ASSERT_NE(after, nullptr) << c.folder->string();
            EXPECT_STREQ(after, c.after);
        } else {
            EXPECT_EQ(after, nullptr) << c.folder->string();
        }
    }
    // The environment belongs to the whole process, and the last case leaves "1" in it for later
    // tests.
    unsetenv(kDisableDmabufVariable);
}

}  // namespace
}  // namespace window_shell
