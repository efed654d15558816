// The shortcut commands over a stand-in of the window shell's plug-in (the real X11 grabs are exercised
// end to end): availability, the typing-key rule, the limit of 20 under concurrent registrations, the
// registry kept in step with the plug-in's refusals, and the event script.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "desktop/global_shortcut_service.hpp"
#include "support/log_capture.hpp"
#include "support/run_command.hpp"
#include "support/stub_webview.hpp"

namespace tamrik {
namespace {

using window_shell::GlobalShortcutPlugin;
using window_shell::Hotkey;

// Keeps its table like the real plug-in; a refusal text can be set for the next calls.
class StandInShortcuts : public GlobalShortcutPlugin {
public:
    // An empty result means no error here and in the other calls. Whether the plug-in counts as
    // running is decided by running_ alone.
    std::optional<std::string> start(window_shell::App&) override { return std::nullopt; }
    bool running() const override { return running_; }
    // Looks up the parsed combination, so different spellings of one shortcut find the same entry.
    bool is_registered(const Hotkey& hotkey) const override {
        const std::lock_guard lock(mutex_);
        return table_.count(hotkey) != 0;
    }
    std::optional<std::string> register_hotkey(window_shell::App&, const Hotkey& hotkey, Handler handler) override {
        if (refusal) return refusal;
        // Widen the window in which concurrent registrations could overtake each other.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const std::lock_guard lock(mutex_);
        table_[hotkey] = std::move(handler);
        return std::nullopt;
    }
    // Erasing a combination that is not in the table changes nothing and still counts as success.
    std::optional<std::string> unregister(window_shell::App&, const Hotkey& hotkey) override {
        if (refusal) return refusal;
        const std::lock_guard lock(mutex_);
        table_.erase(hotkey);
        return std::nullopt;
    }
    std::optional<std::string> unregister_all(window_shell::App&) override {
        if (refusal) return refusal;
        const std::lock_guard lock(mutex_);
        table_.clear();
        return std::nullopt;
    }
    // Plays one key press and its release. The handler is copied out and called without the lock,
    // so it could call back into the plug-in without a deadlock. A combination that is not
    // registered makes at() throw.
    void press(const Hotkey& hotkey) {
        Handler handler;
        {
            const std::lock_guard lock(mutex_);
            handler = table_.at(hotkey);
        }
        handler(State::Pressed);
        handler(State::Released);
    }
    std::size_t size() const {
        const std::lock_guard lock(mutex_);
        return table_.size();
    }

    bool running_ = true;
    // Read without the lock, so set it only while no other thread is calling in. It stays in force
    // for registering and unregistering until it is reset.
    std::optional<std::string> refusal;

private:
    // Mutable because the const lookups lock it too.
    mutable std::mutex mutex_;
    std::map<Hotkey, Handler> table_;
};

// A headless app whose main webview records the page events it is given, as "NAME DETAIL".
class RecordingWebview : public testing::StubWebview {
public:
    RecordingWebview() : StubWebview("main") {}
    void emit_page_event(std::string name, std::string detail_json) override {
        const std::lock_guard lock(mutex);
        events.push_back(name + " " + detail_json);
    }

    // Guards the appends; the test reads the events directly once press() has returned.
    std::mutex mutex;
    std::vector<std::string> events;
};

class AppWithMainWebview : public testing::HeadlessApp {
public:
    // Any label other than "main" gets a null pointer.
    std::shared_ptr<window_shell::Webview> webview(const std::string& label) const override {
        return label == "main" ? main : nullptr;
    }
    // Kept as the recording type so that a test can read the events from it.
    std::shared_ptr<RecordingWebview> main = std::make_shared<RecordingWebview>();
};

struct Fixture {
    std::shared_ptr<AppWithMainWebview> app = std::make_shared<AppWithMainWebview>();
    std::shared_ptr<StandInShortcuts> plugin = std::make_shared<StandInShortcuts>();
    std::shared_ptr<ShortcutRegistry> registry = std::make_shared<ShortcutRegistry>();
    // Both objects must be registered before the first command. The fixture keeps its own pointers
    // to them, so a test can compare what the registry holds with what the plug-in holds.
    Fixture() {
        app->manage<GlobalShortcutPlugin>(plugin);
        app->manage(registry);
    }
    std::string call(const std::string& cmd, const std::string& args = "{}") {
        testing::CallOptions options;
        // Passing the same app each time lets the calls of one fixture share one plug-in and one
        // registry.
        options.app = app;
        std::string out = testing::call_command(cmd, args, options).printed();
        const auto at = out.find(",\"timestamp\"");
        return at == std::string::npos ? out : out.substr(0, at) + "}";
    }
    std::string reg(const std::string& shortcut) {
        return call("global_shortcut_register", R"({"shortcut":)" + json::write(Json(shortcut)) + "}");
    }
};

constexpr const char* kOk = R"({"success":true,"data":null,"error":null})";
// Escapes the text as well, which the expected errors that contain double quotes need.
std::string failure(const std::string& text) {
    return R"({"success":false,"data":null,"error":)" + json::write(Json(text)) + "}";
}

TEST(GlobalShortcutService, NotAvailableWithoutARunningPlugin) {
    const std::string not_available = failure("Global shortcuts are not available on this system");
    Fixture stopped;
    stopped.plugin->running_ = false;
    testing::CallOptions bare;  // the plug-in failed to start, or was never registered
    EXPECT_EQ(stopped.reg("F9"), not_available);
    EXPECT_EQ(stopped.call("global_shortcut_unregister", R"({"shortcut":"F9"})"), not_available);
    EXPECT_EQ(stopped.call("global_shortcut_unregister_all"), not_available);
    const auto headless = testing::call_command("global_shortcut_unregister_all", std::string("{}"), bare).printed();
    EXPECT_THAT(headless, ::testing::HasSubstr("\"error\":\"Global shortcuts are not available on this system\""));
    // The type of the argument is checked before availability: the 7 is rejected even though there
    // is no plug-in.
    EXPECT_EQ(testing::call_command("global_shortcut_register", std::string("{\"shortcut\":7}"), bare).printed(),
              "rejected: invalid args `shortcut` for command `global_shortcut_register`: invalid type: integer `7`, "
              "expected a string");
}

TEST(GlobalShortcutService, TypingKeysNeedABindingModifier) {
    Fixture f;
    // The expected error is the shortcut, this text, the key and the tail. For Shift+Space it
    // names 'Shift+Space' and suggests 'Ctrl+Alt+Space'.
    const std::string rule = "' is not allowed: keys used for typing need Ctrl, Alt or Super (e.g. 'Ctrl+Alt+";
    const std::string tail = "'). F1-F24 and media keys can be used alone.";
    struct Case {
        std::string shortcut;
        std::string expected;
    };
    // Shift alone does not make a typing key acceptable: Shift+Space is refused, while Shift+F3
    // passes because F3 needs no modifier. The last three cases fail in parsing, before that rule
    // applies, and carry the parser's own message.
    const Case cases[] = {
        {"F9", kOk}, {"F24", kOk}, {"MediaPlayPause", kOk}, {"VolumeUp", kOk}, {"MediaTrackPrev", kOk},
        {"Alt+R", kOk}, {"Super+1", kOk}, {"CommandOrControl+Shift+S", kOk}, {"Ctrl+Alt+Digit1", kOk},
        {"Shift+F3", kOk},
        {"A", failure("Global shortcut 'A" + rule + "A" + tail)},
        {"Shift+Space", failure("Global shortcut 'Shift+Space" + rule + "Space" + tail)},
        {"Shift + a", failure("Global shortcut 'Shift + a" + rule + " a" + tail)},
        {"Escape", failure("Global shortcut 'Escape" + rule + "Escape" + tail)},
        {"F25", failure("Invalid global shortcut 'F25': Couldn't recognize \"F25\" as a valid key for hotkey")},
        {"Ctrl+", failure("Invalid global shortcut 'Ctrl+': Found empty token while parsing hotkey: Ctrl+")},
        {"A+Ctrl", failure("Invalid global shortcut 'A+Ctrl': Invalid hotkey format: \"A+Ctrl\", an hotkey should "
                           "have the modifiers first and only one main key, for example: \"Shift + Alt + K\"")},
    };
    testing::LogCapture log(spdlog::level::info);
    for (const auto& c : cases) EXPECT_EQ(f.reg(c.shortcut), c.expected) << c.shortcut;
    // One info line per registration, none for the refusals.
    EXPECT_EQ(log.texts("global_shortcut_service").size(), 10u);
    EXPECT_EQ(log.texts("global_shortcut_service").front(), "info Global shortcut registered: F9");
    // The ten accepted cases are ten different combinations, and the plug-in and the registry must
    // agree on that number.
    EXPECT_EQ(f.plugin->size(), 10u);
    EXPECT_EQ(f.registry->combinations.size(), 10u);
}

TEST(GlobalShortcutService, OneRegistrationPerCombinationAndItsFirstText) {
    Fixture f;
    EXPECT_EQ(f.reg("Ctrl+Alt+K"), kOk);
    // The same combination in another spelling succeeds without a second entry. The events below
    // still carry the first text, Ctrl+Alt+K.
    EXPECT_EQ(f.reg("ctrl+alt+k"), kOk);
    EXPECT_EQ(f.reg("Ctrl+Alt+\\"), kOk);
    EXPECT_EQ(f.registry->combinations.size(), 2u);
    // Pressed by combination and not by text; each press gives two events, so the two presses make
    // the four below.
    f.plugin->press(Hotkey{window_shell::kControl | window_shell::kAlt, window_shell::Key::K});
    f.plugin->press(Hotkey{window_shell::kControl | window_shell::kAlt, window_shell::Key::Backslash});
    EXPECT_THAT(f.app->main->events,
                ::testing::ElementsAre(R"(tamrik-global-shortcut {"shortcut":"Ctrl+Alt+K","state":"pressed"})",
                                       R"(tamrik-global-shortcut {"shortcut":"Ctrl+Alt+K","state":"released"})",
                                       R"(tamrik-global-shortcut {"shortcut":"Ctrl+Alt+\\","state":"pressed"})",
                                       R"(tamrik-global-shortcut {"shortcut":"Ctrl+Alt+\\","state":"released"})"));
    // Quotes and the line break in a shortcut text must be escaped, or the detail would not be
    // valid JSON.
    EXPECT_EQ(global_shortcut_service::event_detail("say \"hi\"\n", GlobalShortcutPlugin::State::Pressed),
              R"({"shortcut":"say \"hi\"\n","state":"pressed"})");
}

// Twenty-six threads compete for twenty places. Checking the limit and adding the entry must act
// as one step; otherwise several threads could see 19 entries and all be accepted.
TEST(GlobalShortcutService, TwentyAtMostEvenWhenRegisteredAtOnce) {
    Fixture f;
    std::vector<std::string> texts;
    for (char c = 'A'; c <= 'Z'; ++c) texts.push_back(std::string("Ctrl+Alt+") + c);
    std::atomic<int> accepted{0};
    // A reply that is neither success nor the limit error is counted nowhere, so it would show up
    // as a wrong total below.
    std::atomic<int> limited{0};
    std::vector<std::thread> threads;
    for (const auto& text : texts)
        threads.emplace_back([&f, &accepted, &limited, text] {
            const auto out = f.reg(text);
            if (out == kOk) ++accepted;
            else if (out.find("an app can register at most 20 global shortcuts") != std::string::npos) ++limited;
        });
    // The threads use the fixture and the counters by reference, so they must all end before the
    // totals are read.
    for (auto& t : threads) t.join();
    EXPECT_EQ(accepted.load(), 20);
    EXPECT_EQ(limited.load(), 6);
    EXPECT_EQ(f.plugin->size(), 20u);

    // One of the twenty again is no new registration.
    std::string registered;
    // Which twenty won depends on timing, so the test has to ask the plug-in. The loop keeps the
    // last match.
    for (const auto& text : texts)
        if (f.plugin->is_registered(std::get<Hotkey>(window_shell::parse_hotkey(text)))) registered = text;
    // Succeeds although all places are taken, because the combination already has one.
    EXPECT_EQ(f.reg(registered), kOk);
    std::string spare;
    for (const auto& text : texts)
        if (!f.plugin->is_registered(std::get<Hotkey>(window_shell::parse_hotkey(text)))) spare = text;
    // A combination that lost in the first round is still refused, now without any competing
    // thread.
    EXPECT_EQ(f.reg(spare), failure("Could not register global shortcut '" + spare +
                                    "': an app can register at most 20 global shortcuts"));
    EXPECT_EQ(f.call("global_shortcut_unregister_all"), kOk);
    EXPECT_TRUE(f.registry->combinations.empty());
    // Clearing gives all the places back, so twenty registrations fit again.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(f.reg(texts[i]), kOk);
}

TEST(GlobalShortcutService, RefusalsLeaveTheRegistryAsItWas) {
    Fixture f;
    EXPECT_EQ(f.reg("F1"), kOk);
    f.plugin->refusal = "the key combination is already grabbed by another program";
    EXPECT_EQ(f.reg("F2"), failure("Could not register global shortcut 'F2': the key combination is already grabbed "
                                   "by another program"));
    // The lower-case text finds the entry made as F1; had it not, the call would have succeeded
    // without asking the plug-in. The error repeats the caller's spelling.
    EXPECT_EQ(f.call("global_shortcut_unregister", R"({"shortcut":"f1"})"),
              failure("Could not unregister global shortcut 'f1': the key combination is already grabbed by another "
                      "program"));
    EXPECT_EQ(f.call("global_shortcut_unregister_all"),
              failure("Could not unregister global shortcuts: the key combination is already grabbed by another "
                      "program"));
    // The one entry left is F1: the refused F2 was not kept, and the two refused removals took
    // nothing out.
    EXPECT_EQ(f.registry->combinations.size(), 1u);
    // Texts that were never registered, or do not parse, unregister without asking the plug-in.
    EXPECT_EQ(f.call("global_shortcut_unregister", R"({"shortcut":"F3"})"), kOk);
    // The refusal is still set, so success here proves that the plug-in was not asked.
    EXPECT_EQ(f.call("global_shortcut_unregister", R"({"shortcut":"Ctrl++"})"), kOk);
    f.plugin->refusal.reset();
    EXPECT_EQ(f.call("global_shortcut_unregister", R"({"shortcut":"F1"})"), kOk);
    EXPECT_TRUE(f.registry->combinations.empty());
    // Clearing an empty registry is a success, not an error.
    EXPECT_EQ(f.call("global_shortcut_unregister_all"), kOk);
}

}  // namespace
}  // namespace tamrik
