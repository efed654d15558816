// The page API scripts in a real JavaScript engine (JavaScriptCore, no display): what they define, in
// which order they depend on each other, and the command names their members send.
#include <jsc/jsc.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "window_shell/page_api.hpp"

namespace {

// A window-like global with a stand-in bridge that records each call's command name.
constexpr const char* kFakeWindow = R"JS(
var window = globalThis;
window.top = window;
var calls = [];
window.__TAMRIK_INTERNALS__ = {
  invoke: function (cmd, args) { calls.push(cmd); return Promise.resolve(null); },
  transformCallback: function () { return 1; },
  unregisterCallback: function () {},
  Channel: class { constructor(f) { this.id = 1; } toJSON() { return '__CHANNEL__:1'; } },
};
)JS";

// Holds one script context for its whole life, so globals set by one run() are there for the next:
// the tests load the fake window first, then the scripts, then read the results through text().
// The destructor gives up the only reference the object holds, so a copy would release it twice.
class Engine {
public:
    Engine() : context_(jsc_context_new()) {}
    ~Engine() { g_object_unref(context_); }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Runs the code; gives the exception's text, or empty.
    std::string run(std::string_view code) {
        JSCValue* value = jsc_context_evaluate(context_, code.data(), static_cast<gssize>(code.size()));
        // The result is of no interest here, but the caller owns the reference and has to drop it.
        // A throw shows only in the context's exception.
        g_object_unref(value);
        JSCException* exception = jsc_context_get_exception(context_);
        if (!exception) return {};
        // The message belongs to the exception, which clearing the context may free, so it is
        // copied first. Without the clearing, a later run() would find this exception again.
        std::string text = jsc_exception_get_message(exception);
        jsc_context_clear_exception(context_);
        // An exception with an empty message must not look like success, which is the empty
        // string.
        return text.empty() ? "exception" : text;
    }
    // Uses JavaScript's own string conversion: a missing value reads "undefined" and the number 0
    // reads "0", so the tests compare plain texts.
    std::string text(std::string_view expression) {
        JSCValue* value = jsc_context_evaluate(context_, expression.data(), static_cast<gssize>(expression.size()));
        char* raw = jsc_value_to_string(value);
        std::string out = raw ? raw : "";
        // The converted text is a GLib allocation of its own, freed apart from the value.
        g_free(raw);
        g_object_unref(value);
        return out;
    }

private:
    JSCContext* context_;
};

TEST(PageApiScripts, SixScriptsEachEndingInALineFeed) {
    const auto scripts = window_shell::page_api_scripts();
    ASSERT_EQ(scripts.size(), 6u);
    for (const auto script : scripts) {
        // Stops the test at an empty script, since back() on an empty text is undefined.
        ASSERT_FALSE(script.empty());
        EXPECT_EQ(script.back(), '\n');
    }
}

TEST(PageApiScripts, PluginScriptsWithoutTheCoreScriptDefineNothing) {
    Engine engine;
    ASSERT_EQ(engine.run(kFakeWindow), "");
    const auto scripts = window_shell::page_api_scripts();
    // Starts at 1 because index 0 is the core script. The others must neither throw nor create the
    // global when it is absent.
    for (std::size_t i = 1; i < scripts.size(); ++i) EXPECT_EQ(engine.run(scripts[i]), "") << "script " << i;
    EXPECT_EQ(engine.text("typeof window.__TAMRIK__"), "undefined");
}

TEST(PageApiScripts, AllSixGiveSeventeenMembersAndRunningAgainChangesNothing) {
    Engine engine;
    ASSERT_EQ(engine.run(kFakeWindow), "");
    // The second round runs over the global that the first one built: a script that tried to
    // redefine a read-only member and threw would fail here.
    for (int round = 0; round < 2; ++round)
        for (const auto script : window_shell::page_api_scripts()) ASSERT_EQ(engine.run(script), "") << round;
    // Object.keys lists such names in the order they were added, so this checks the order as well
    // as the set: twelve members, then the five of the plugins.
    EXPECT_EQ(engine.text("Object.keys(window.__TAMRIK__).join(',')"),
              "app,core,dpi,event,image,menu,mocks,path,tray,webview,webviewWindow,window,"
              "clipboardManager,dialog,globalShortcut,notification,opener");
    // Strict mode turns a write to a read-only property into an exception. In sloppy mode it would
    // be ignored silently and the snippet would answer 'written'.
    EXPECT_EQ(engine.text("(() => { 'use strict'; try { window.__TAMRIK__.opener = 1; return 'written'; } "
                          "catch (e) { return 'read-only'; } })()"),
              "read-only");
}

TEST(PageApiScripts, MembersSendTheirModulesCommandNames) {
    Engine engine;
    ASSERT_EQ(engine.run(kFakeWindow), "");
    for (const auto script : window_shell::page_api_scripts()) ASSERT_EQ(engine.run(script), "");
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"api.app.getName()", "plugin:app|name"},
        {"api.app.getVersion()", "plugin:app|version"},
        {"api.window.getCurrentWindow().title()", "plugin:window|title"},
        {"api.window.getCurrentWindow().setTitle('x')", "plugin:window|set_title"},
        {"api.webview.getCurrentWebview().size()", "plugin:webview|webview_size"},
        {"api.event.emit('e', 1)", "plugin:event|emit"},
        {"api.path.join('a', 'b')", "plugin:path|join"},
        {"api.image.Image.fromPath('/x.png')", "plugin:image|from_path"},
        {"api.tray.TrayIcon.getById('t')", "plugin:tray|get_by_id"},
        {"api.menu.Menu.default()", "plugin:menu|create_default"},
        {"new api.core.Resource(3).close()", "plugin:resources|close"},
        {"api.clipboardManager.readText()", "plugin:clipboard-manager|read_text"},
        {"api.dialog.message('hi')", "plugin:dialog|message"},
        {"api.dialog.confirm('sure?')", "plugin:dialog|message"},
        {"api.globalShortcut.isRegistered('Ctrl+K')", "plugin:global-shortcut|is_registered"},
        {"api.notification.pending()", "plugin:notification|get_pending"},
        {"api.opener.openUrl('https://example.com')", "plugin:opener|open_url"},
        {"api.opener.revealItemInDir('/tmp')", "plugin:opener|reveal_item_in_dir"},
    };
    for (const auto& [expression, command] : cases) {
        // Emptying the record first makes calls[0] the first command of this expression alone. If
        // nothing was sent, it reads "undefined" and the comparison fails.
        const std::string code = std::string("calls.length = 0; var api = window.__TAMRIK__; ") + expression + ";";
        ASSERT_EQ(engine.run(code), "") << expression;
        EXPECT_EQ(engine.text("calls[0]"), command) << expression;
    }
}

TEST(PageApiScripts, MockedInvokeAnswersWithoutTheBridge) {
    Engine engine;
    ASSERT_EQ(engine.run(kFakeWindow), "");
    for (const auto script : window_shell::page_api_scripts()) ASSERT_EQ(engine.run(script), "");
    ASSERT_EQ(engine.run("var api = window.__TAMRIK__; api.mocks.mockIPC((cmd) => 'mocked ' + cmd);"
                         "var seen; api.core.invoke('x').then((v) => { seen = v; });"),
              "");
    // The then callback runs as a microtask once the script before it has ended, so the value is
    // there by this separate evaluation.
    EXPECT_EQ(engine.text("seen"), "mocked x");
    // The fake bridge records each invoke that reaches it, so a count of zero shows that the mock
    // answered in its place.
    EXPECT_EQ(engine.text("calls.length"), "0");
}

}  // namespace
