// The permission manifests, their expansion, the access table derived from them and the decision for
// one module call, on the shell's own built-in data.
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/built_in_config.hpp"
#include "window_shell/access.hpp"

namespace tamrik::built_in_config {
namespace {

using window_shell::Allowed;
using window_shell::Refused;

// Follows a grant from the built-in manifests to the answer for one call: expand_set turns a
// manifest's default set into the permissions it reaches, the access table made by build_context
// holds the grants by command key, and decide_access answers Allowed or Refused from that table.
// The command lists below are the expectation; keys_of and allowed_keys bring them and an
// expansion into the same form, so that they compare as sets. The fixture loads manifests and
// configuration once and the tests share them read-only, so a test that alters them works on a
// copy. The glob test at the end needs neither.
const std::vector<std::string> kLocalSchemes = {"app"};

// The commands the main window's page is granted, by module.
const std::map<std::string, std::vector<std::string>> kGranted = {
    {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
             "version", "shell_version"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
              "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
              "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
              "set_text", "text"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"resources", {"close"}},
    {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
              "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
              "set_visible"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window", {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
                "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
                "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
                "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
                "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme",
                "title"}},
};

// Flattens the lists into the text keys the access table uses, such as "plugin:opener|open_url".
// Being a set, the result ignores order, and a command listed twice in a module counts once.
std::set<std::string> keys_of(const std::map<std::string, std::vector<std::string>>& by_module) {
    std::set<std::string> keys;
    for (const auto& [module, commands] : by_module)
        for (const auto& command : commands) keys.insert(window_shell::command_key(module, command));
    return keys;
}

// Collects what an expansion allows, whichever permission allows it; commands_deny is not looked
// at, so a test that cares about denials checks them itself.
std::set<std::string> allowed_keys(const window_shell::Expansion& expansion) {
    std::set<std::string> keys;
    for (const auto& reached : expansion.permissions)
        for (const auto& command : reached.permission->commands_allow)
            keys.insert(window_shell::command_key(window_shell::module_name(reached.manifest_key), command));
    return keys;
}

class AccessRules : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so manifests() and table() may be used in test
    // bodies but not while static objects are initialised, when both pointers are still null.
    static void SetUpTestSuite() {
        manifests_ = new window_shell::Manifests(built_in_manifests());
        config_ = new BuiltInConfig(build_context(frontend_files::FrontendFiles::built_in()));
    }
    static void TearDownTestSuite() {
        delete manifests_;
        delete config_;
    }
    static const window_shell::Manifests& manifests() { return *manifests_; }
    static const window_shell::AccessTable& table() { return config_->access; }

    static window_shell::Manifests* manifests_;
    static BuiltInConfig* config_;
};
window_shell::Manifests* AccessRules::manifests_ = nullptr;
BuiltInConfig* AccessRules::config_ = nullptr;

// The totals pin the built-in data as a whole: adding or removing a command, permission or
// manifest means changing these numbers too.
TEST_F(AccessRules, ManifestsHoldTheirCommandsAsAllowAndDenyPairs) {
    std::size_t commands = 0, permissions = 0, sets = 0;
    for (const auto& [key, manifest] : manifests()) {
        // A set for each manifest, because several permissions may allow the same command:
        // dialog's confirm, ask and message ids all add just "message".
        std::set<std::string> named;
        for (const auto& [id, permission] : manifest.permissions) {
            named.insert(permission.commands_allow.begin(), permission.commands_allow.end());
            EXPECT_TRUE(id.rfind("allow-", 0) == 0 || id.rfind("deny-", 0) == 0) << id;
        }
        commands += named.size();
        permissions += manifest.permissions.size();
        sets += manifest.default_set ? 1 : 0;
        EXPECT_TRUE(manifest.permission_sets.empty()) << key;
    }
    EXPECT_EQ(manifests().size(), 15u);
    EXPECT_EQ(commands, 196u);
    // Plain pairs would make 2 * 196 = 392. Aliases such as dialog's allow-confirm raise the
    // number of ids without adding a command, so the permissions are not simply twice the
    // commands.
    EXPECT_EQ(permissions, 397u);
    // As many default sets as manifests, so each manifest has one; expanding "default" for a
    // manifest that exists relies on that.
    EXPECT_EQ(sets, 15u);
}

// Compares in both directions: a command missing from the expansion fails, and so does one it
// grants beyond the list.
TEST_F(AccessRules, CoreDefaultReachesExactlyTheGrantedCoreCommands) {
    const auto expansion = window_shell::expand_set(manifests(), "core", "default");
    // The error is dereferenced only when the assertion fails, which is when it holds a text.
    ASSERT_FALSE(expansion.error) << *expansion.error;
    EXPECT_EQ(allowed_keys(expansion), keys_of(kGranted));
    // The sizes of the module lists add up to this: 8 app + 4 event + 5 image + 22 menu + 8 path +
    // 1 resources + 12 tray + 4 webview + 28 window = 92.
    EXPECT_EQ(allowed_keys(expansion).size(), 92u);
    for (const auto& reached : expansion.permissions) EXPECT_TRUE(reached.permission->commands_deny.empty());
}

TEST_F(AccessRules, OpenerDefaultAddsItsTwoCommandsAndTheUrlScope) {
    const auto expansion = window_shell::expand_set(manifests(), "opener", "default");
    ASSERT_FALSE(expansion.error);
    EXPECT_EQ(allowed_keys(expansion),
              (std::set<std::string>{"plugin:opener|open_url", "plugin:opener|reveal_item_in_dir"}));
    std::vector<window_shell::ScopeValue> scope;
    // A later permission with a scope replaces the earlier one, so the comparison below sees the
    // last scope reached, not a union.
    for (const auto& reached : expansion.permissions)
        if (reached.permission->scope_allow) scope = *reached.permission->scope_allow;
    // Compared as JSON text, which fixes the order of the patterns as well as their content.
    EXPECT_EQ(window_shell::ScopeValue(scope).dump(),
              R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}])");
}

// Three ids lead to one command, so granting any of them grants "message", and deny-confirm denies
// that same command rather than one called "confirm".
TEST_F(AccessRules, DialogAliasesAllowTheMessageCommand) {
    const auto& dialog = manifests().at("dialog");
    EXPECT_EQ(dialog.permissions.size(), 10u);
    for (const char* id : {"allow-confirm", "allow-ask", "allow-message"})
        EXPECT_THAT(dialog.permissions.at(id).commands_allow, ::testing::ElementsAre("message")) << id;
    EXPECT_THAT(dialog.permissions.at("deny-confirm").commands_deny, ::testing::ElementsAre("message"));
    EXPECT_EQ(dialog.permissions.count("allow-confirm-message"), 0u);
}

// A set that lists nothing is a valid result with no permissions, distinct from the error an
// unknown set gives.
TEST_F(AccessRules, EmptyDefaultSetsReachNothing) {
    for (const char* key : {"clipboard-manager", "global-shortcut"}) {
        const auto expansion = window_shell::expand_set(manifests(), key, "default");
        EXPECT_FALSE(expansion.error);
        EXPECT_TRUE(expansion.permissions.empty()) << key;
    }
}

TEST_F(AccessRules, UnknownSetsAndPermissionsAreErrors) {
    EXPECT_TRUE(window_shell::expand_set(manifests(), "core:nothing", "default").error);
    EXPECT_TRUE(window_shell::expand_set(manifests(), "core", "other").error);
    // A copy, since the other tests read the shared manifests and would otherwise expand the bad
    // entry as well.
    window_shell::Manifests broken = manifests();
    broken.at("opener").default_set->permissions.push_back("allow-everything");
    const auto expansion = window_shell::expand_set(broken, "opener", "default");
    ASSERT_TRUE(expansion.error);
    // The error has to name the id that could not be found, so that a misspelt entry in a manifest
    // can be located.
    EXPECT_THAT(*expansion.error, ::testing::HasSubstr("allow-everything"));
}

// Checks the finished table rather than an expansion: the core commands and opener's two, each
// granted in the same way.
TEST_F(AccessRules, TableHolds94EqualLocalMainWindowEntries) {
    std::set<std::string> keys;
    const window_shell::GrantEntry expected{std::nullopt, {"main"}, {}, std::nullopt};
    for (const auto& [key, entries] : table().allowed_commands) {
        keys.insert(key);
        // ElementsAre with a single matcher fails on a second entry for a command as well as on
        // one that differs.
        EXPECT_THAT(entries, ::testing::ElementsAre(expected)) << key;
    }
    // The table also covers opener, which the core list leaves out: 92 + 2 = 94 keys.
    auto granted = kGranted;
    granted["opener"] = {"open_url", "reveal_item_in_dir"};
    EXPECT_EQ(keys, keys_of(granted));
    EXPECT_EQ(keys.size(), 94u);
    EXPECT_TRUE(table().denied_commands.empty());
    EXPECT_TRUE(table().command_scopes.empty());
    ASSERT_EQ(table().module_scopes.size(), 1u);
    const auto* opener = table().module_scope("opener");
    // Must stop the test here, because the next lines read through the pointer.
    ASSERT_NE(opener, nullptr);
    EXPECT_EQ(opener->allow.size(), 4u);
    EXPECT_TRUE(opener->deny.empty());
}

// One call and its expected answer; `name` appears only in failure messages.
struct CallCase {
    const char* name;
    std::string key;
    std::string window;
    std::string url;
    bool allowed;
};

// A grant needs the exact key, the exact window label and a page of a local scheme. With
// "plugin:window|title", "main" on the app page passes, while "Main", "main2" or an https page is
// refused. The scheme is compared whole: "apps" is not "app", and a host called "app" does not
// count. The channel fetch command is the exception, allowed even for another window showing a
// remote page.
TEST_F(AccessRules, DecidesEachCallByOriginAndWindowLabel) {
    const std::string page = "app://localhost/index.html";
    const std::vector<CallCase> cases = {
        {"title from the main app page", "plugin:window|title", "main", page, true},
        {"set_title is not granted", "plugin:window|set_title", "main", page, false},
        {"another window label", "plugin:window|title", "browser", page, false},
        {"label differing in case", "plugin:window|title", "Main", page, false},
        {"label with a suffix", "plugin:window|title", "main2", page, false},
        {"remote https page", "plugin:window|title", "main", "https://example.com/", false},
        {"remote page pretending a scheme", "plugin:window|title", "main", "https://app/index.html", false},
        {"scheme-like host", "plugin:window|title", "main", "apps://localhost/", false},
        {"open_url", "plugin:opener|open_url", "main", page, true},
        {"open_path", "plugin:opener|open_path", "main", page, false},
        {"dialog message", "plugin:dialog|message", "main", page, false},
        {"clipboard read", "plugin:clipboard-manager|read_text", "main", page, false},
        {"notification", "plugin:notification|notify", "main", page, false},
        {"shortcut", "plugin:global-shortcut|register", "main", page, false},
        {"key case", "plugin:Window|title", "main", page, false},
        {"channel fetch from anywhere", std::string(window_shell::kChannelFetchCommand), "browser",
         "https://example.com/", true},
    };
    for (const auto& c : cases) {
        // One label fills both label fields, so these cases do not cover a call whose two labels
        // differ.
        const auto decision = window_shell::decide_access(table(), {c.key, c.window, c.window, c.url}, kLocalSchemes);
        EXPECT_EQ(std::holds_alternative<Allowed>(decision), c.allowed) << c.name;
        // A refusal has to quote the key that was asked for, so the caller can tell which command
        // was turned down.
        if (const auto* refused = std::get_if<Refused>(&decision)) {
            EXPECT_THAT(refused->message, ::testing::HasSubstr(c.key)) << c.name;
        }
    }
}

// Being allowed to call open_url is not the whole answer: the decision also carries the module's
// scope, against which the URL itself is checked.
TEST_F(AccessRules, OpenUrlCarriesTheOpenerScope) {
    const auto decision = window_shell::decide_access(
        table(), {"plugin:opener|open_url", "main", "main", "app://localhost/index.html"}, kLocalSchemes);
    const auto* allowed = std::get_if<Allowed>(&decision);
    ASSERT_NE(allowed, nullptr);
    ASSERT_NE(allowed->module_scope, nullptr);
    const std::vector<std::pair<std::string, bool>> urls = {
        {"https://example.com/a?b=c", true}, {"http://127.0.0.1:8080/", true}, {"mailto:someone@example.com", true},
        {"tel:+34123", true},  {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
        {"HTTPS://example.com", false}, {"ftp://example.com", false}, {"", false},
    };
    for (const auto& [url, ok] : urls) EXPECT_EQ(window_shell::scope_allows_url(*allowed->module_scope, url), ok) << url;

    const auto title = window_shell::decide_access(
        table(), {"plugin:window|title", "main", "main", "app://localhost/index.html"}, kLocalSchemes);
    // A module without a scope gives a null pointer even for an allowed call, so users of a
    // decision must test it before reading. std::get throws, failing the test, if the call was
    // refused.
    EXPECT_EQ(std::get<Allowed>(title).module_scope, nullptr);
}

// A star may stand for no characters or for many, slashes included. "a*b*c" takes "axxbyyc" with
// "xx" and "yy" for the stars, but not "axxbyy", where nothing is left for the final "c". A
// pattern without a star has to equal the text.
TEST(GlobMatch, MatchesTheWholeTextWithStarsAcrossSlashes) {
    const std::vector<std::tuple<const char*, const char*, bool>> cases = {
        {"main", "main", true},          {"main", "mains", false},       {"main", "Main", false},
        {"https://*", "https://a/b/c", true}, {"https://*", "https:/", false}, {"*", "", true},
        {"a*b*c", "axxbyyc", true},      {"a*b*c", "axxbyy", false},     {"*.js", "/x/y.js", true},
        {"", "", true},                  {"", "a", false},               {"**", "abc", true},
    };
    for (const auto& [pattern, text, expected] : cases)
        EXPECT_EQ(window_shell::glob_match(pattern, text), expected) << pattern << " ~ " << text;
}

}  // namespace
}  // namespace tamrik::built_in_config
