// Message boxes and choosers over a stand-in of the window shell's dialog plug-in that holds each dialog
// open until the test answers it (the GTK dialogs themselves are answered end to end). The command's
// task ends while its dialog is open; the answer settles the call later.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>

#include "desktop/dialog_service.hpp"
#include "desktop/system_service_choosers.hpp"
#include "support/log_capture.hpp"
#include "support/run_command.hpp"

namespace tamrik {
namespace {

// Each call stores the dialog and its answer function at the same index, so box_answers[i] answers
// boxes[i], and likewise for choosers. Returning without calling done is what leaves a dialog
// open.
class HeldDialogs : public window_shell::DialogPlugin {
public:
    void show_message_box(window_shell::App&, window_shell::MessageBox box, std::function<void(bool)> done) override {
        const std::lock_guard lock(mutex);
        boxes.push_back(std::move(box));
        box_answers.push_back(std::move(done));
    }
    void show_file_chooser(window_shell::App&, window_shell::FileChooser chooser,
                           std::function<void(std::vector<std::string>)> done) override {
        const std::lock_guard lock(mutex);
        choosers.push_back(std::move(chooser));
        chooser_answers.push_back(std::move(done));
    }

    // Guards the appends only. The tests read the lists without it, once run() has returned.
    std::mutex mutex;
    std::vector<window_shell::MessageBox> boxes;
    std::vector<window_shell::FileChooser> choosers;
    std::deque<std::function<void(bool)>> box_answers;
    // An entry can be called to answer its dialog, or destroyed uncalled to play a plug-in that
    // gives no answer.
    std::deque<std::function<void(std::vector<std::string>)>> chooser_answers;
};

// Runs one command's task on this thread, as a worker would, and keeps its reply.
struct PendingCall {
    // Shared with the reply function, which may write the settlement long after run() has
    // returned. The pointer itself is set from the start; the optional inside stays empty until
    // the call settles.
    std::shared_ptr<std::optional<window_shell::Settlement>> settled = std::make_shared<std::optional<window_shell::Settlement>>();
    // Does not wait: it shows the state at this moment. A rejection gets the prefix "rejected: ",
    // and a timestamp is cut off so that whole envelopes can be compared.
    std::string text() const {
        if (!*settled) return "unsettled";
        std::string out = (*settled)->resolved ? (*settled)->text : "rejected: " + (*settled)->text;
        const auto at = out.find(",\"timestamp\"");
        return at == std::string::npos ? out : out.substr(0, at) + "}";
    }
};

struct Fixture {
    std::shared_ptr<testing::HeadlessApp> app = testing::make_headless_app();
    std::shared_ptr<HeldDialogs> dialogs = std::make_shared<HeldDialogs>();
    // Registered under the plug-in's base type, while the fixture keeps the derived pointer to
    // inspect the dialogs and answer them. This must happen before the first run().
    Fixture() { app->manage<window_shell::DialogPlugin>(dialogs); }

    // Builds the call by hand, so that the test gets control back while the dialog is still open
    // and can look at the call before and after the answer.
    PendingCall run(const std::string& cmd, const std::string& args) {
        PendingCall pending;
        window_shell::Invoke invoke;
        invoke.cmd = cmd;
        invoke.payload = args;
        invoke.webview_label = invoke.window_label = "main";
        invoke.url = "app://localhost/index.html";
        invoke.app = app;
        // Captures the shared slot by value and not the local pending, which is gone from this
        // frame by the time a late answer arrives.
        invoke.reply = window_shell::Reply([settled = pending.settled](window_shell::Settlement s) { *settled = s; });
        // The whole command on this thread: it returns once the task is done with its thread.
        command_table().at(cmd).run(invoke, true, nullptr);
        return pending;
    }
};

TEST(DialogService, MessageKinds) {
    using Kind = window_shell::MessageBox::Kind;
    // Only the exact lower-case words select a kind: "Warning" and "ERROR" fall back to Info, just
    // like an empty or absent kind.
    const std::pair<std::optional<std::string>, Kind> cases[] = {
        {"warning", Kind::Warning}, {"error", Kind::Error}, {"info", Kind::Info}, {"Warning", Kind::Info},
        {"ERROR", Kind::Info},      {"", Kind::Info},       {std::nullopt, Kind::Info},
    };
    for (const auto& [kind, expected] : cases) EXPECT_EQ(dialog_service::message_kind(kind), expected) << kind.value_or("none");
}

TEST(DialogService, BoxesHoldNoThreadWhileOpen) {
    Fixture f;
    // A null kind is accepted and gives the Info box checked below.
    auto message = f.run("show_message_dialog", R"({"title":"T","message":"M","kind":null})");
    auto yes = f.run("show_confirm_dialog", R"({"title":"Sure?","message":"Go on"})");
    auto no = f.run("show_confirm_dialog", R"({"title":"Again?","message":"Go on"})");
    // Every task has returned; all three boxes are open at once.
    EXPECT_EQ(message.text(), "unsettled");
    // An assertion that stops the test, because the lines after it index into the list.
    ASSERT_EQ(f.dialogs->boxes.size(), 3u);
    EXPECT_EQ(f.dialogs->boxes[0].kind, window_shell::MessageBox::Kind::Info);
    EXPECT_FALSE(f.dialogs->boxes[0].with_cancel);
    EXPECT_EQ(f.dialogs->boxes[1].title, "Sure?");
    // The confirm command takes no kind in its arguments; its box is a Warning with a cancel
    // button.
    EXPECT_EQ(f.dialogs->boxes[1].kind, window_shell::MessageBox::Kind::Warning);
    EXPECT_TRUE(f.dialogs->boxes[1].with_cancel);

    // Answered in reverse order, so an answer that reached the wrong call would show: the third
    // box gets false and the second true, and each reply must carry its own value.
    f.dialogs->box_answers[2](false);
    f.dialogs->box_answers[1](true);
    f.dialogs->box_answers[0](false);
    EXPECT_EQ(no.text(), R"({"success":true,"data":false,"error":null})");
    EXPECT_EQ(yes.text(), R"({"success":true,"data":true,"error":null})");
    // The message box was answered with false and still reports success with null: its answer only
    // ends the call.
    EXPECT_EQ(message.text(), R"({"success":true,"data":null,"error":null})");
}

TEST(DialogService, ChoosersAnswerWhatTheUserChose) {
    Fixture f;
    testing::LogCapture log(spdlog::level::info);
    // The five calls open choosers 0 to 4 in this order, and the indexes below depend on it.
    auto folder = f.run("pick_folder", "{}");
    // The filters of open are read leniently. The extension 5 is dropped, as are the entry whose
    // name is 7 and the bare string "junk", while "None" stays with its empty list. Four entries
    // therefore leave two filters.
    auto one = f.run("open", R"({"options":{"filters":[{"name":"Images","extensions":["png","jpg",5]},
                                 {"name":7,"extensions":["x"]},"junk",{"name":"None","extensions":[]}]}})");
    auto many = f.run("open", R"({"options":{"multiple":true}})");
    // A save filter may be a pair of name and extensions or an object with those fields; both
    // forms appear here and both arrive.
    auto saved = f.run("save", R"({"defaultPath":"report.csv","filters":[["Text",["txt"]],{"name":"CSV","extensions":["csv"]}]})");
    auto unnamed = f.run("save", "{}");
    ASSERT_EQ(f.dialogs->choosers.size(), 5u);
    using Mode = window_shell::FileChooser::Mode;
    EXPECT_EQ(f.dialogs->choosers[0].mode, Mode::Folder);
    EXPECT_EQ(f.dialogs->choosers[1].mode, Mode::OpenFile);
    ASSERT_EQ(f.dialogs->choosers[1].filters.size(), 2u);
    EXPECT_EQ(f.dialogs->choosers[1].filters[0].name, "Images");
    EXPECT_THAT(f.dialogs->choosers[1].filters[0].extensions, ::testing::ElementsAre("png", "jpg"));
    EXPECT_TRUE(f.dialogs->choosers[1].filters[1].extensions.empty());
    EXPECT_EQ(f.dialogs->choosers[2].mode, Mode::OpenFiles);
    EXPECT_EQ(f.dialogs->choosers[3].suggested_name, "report.csv");
    ASSERT_EQ(f.dialogs->choosers[3].filters.size(), 2u);
    EXPECT_EQ(f.dialogs->choosers[3].filters[0].name, "Text");
    // Without a default path the chooser still gets a suggested name, although the log line below
    // reports the path as None.
    EXPECT_EQ(f.dialogs->choosers[4].suggested_name, "untitled.txt");

    // The byte FF cannot occur in UTF-8. The reply and the log carry the replacement character EF
    // BF BD in its place, while the valid é before it is kept.
    f.dialogs->chooser_answers[0]({"/data/caf\xc3\xa9-\xff"});
    // An empty selection means cancelled. For open the reply is then an empty array, for save it
    // is null.
    f.dialogs->chooser_answers[1]({});
    // The paths come back in the order the chooser gave them: /b stays before /a.
    f.dialogs->chooser_answers[2]({"/b", "/a"});
    f.dialogs->chooser_answers[3]({"/out/report.csv"});
    f.dialogs->chooser_answers[4]({});
    EXPECT_EQ(folder.text(), "{\"success\":true,\"data\":\"/data/caf\xc3\xa9-\xef\xbf\xbd\",\"error\":null}");
    EXPECT_EQ(one.text(), R"({"success":true,"data":[],"error":null})");
    EXPECT_EQ(many.text(), R"({"success":true,"data":["/b","/a"],"error":null})");
    EXPECT_EQ(saved.text(), R"({"success":true,"data":"/out/report.csv","error":null})");
    EXPECT_EQ(unnamed.text(), R"({"success":true,"data":null,"error":null})");
    // All opening lines come first because the five commands ran before any answer was given. The
    // result lines then follow in the order of the answers.
    EXPECT_THAT(log.texts("system_service"),
                ::testing::ElementsAre(
                    "info Opening folder dialog", "info Opening file dialog", "info Opening file dialog",
                    "info Opening save dialog",
                    R"(info Received default_path: Some("report.csv"), filters: Some([SaveDialogFilter { name: "Text", extensions: ["txt"] }, SaveDialogFilter { name: "CSV", extensions: ["csv"] }]))",
                    "info Opening save dialog", "info Received default_path: None, filters: None",
                    "info Folder dialog selected folder: /data/caf\xc3\xa9-\xef\xbf\xbd",
                    "info Open dialog cancelled by user", R"(info Open dialog selected multiple files: ["/b", "/a"])",
                    "info Save dialog selected path: /out/report.csv", "info Save dialog cancelled by user"));
}

// Destroying the answer functions uncalled must settle the calls by itself: nothing else runs
// between clear() and the checks, and text() does not wait. The folder and file commands have
// separate texts for this failure.
TEST(DialogService, AChooserThatNeverAnswersFails) {
    Fixture f;
    testing::LogCapture log(spdlog::level::info);
    auto folder = f.run("pick_folder", "{}");
    auto file = f.run("open", "{}");
    f.dialogs->chooser_answers.clear();  // the plug-in dropped both without an answer
    EXPECT_EQ(folder.text(), R"({"success":false,"data":null,"error":"Folder dialog failed"})");
    EXPECT_EQ(file.text(), R"({"success":false,"data":null,"error":"Dialog failed"})");
    EXPECT_THAT(log.texts("system_service"),
                ::testing::ElementsAre("info Opening folder dialog", "info Opening file dialog",
                                       "error Failed to receive folder dialog result",
                                       "error Failed to receive dialog result"));
}

// Unlike open, which skips filter entries it cannot use, save rejects the whole call when one is
// malformed.
TEST(DialogService, StrictSaveFilters) {
    Fixture f;
    const std::pair<const char*, const char*> cases[] = {
        {R"({"filters":[{"name":"Text"}]})", "rejected: invalid args `filters` for command `save`: missing field `extensions`"},
        {R"({"filters":[["Text"]]})",
         "rejected: invalid args `filters` for command `save`: invalid length 1, expected struct SaveDialogFilter with 2 elements"},
        {R"({"defaultPath":5})", "rejected: invalid args `defaultPath` for command `save`: invalid type: integer `5`, expected a string"},
    };
    // A rejected call is settled by the time run() returns, so its text can be read at once, with
    // no dialog to answer.
    for (const auto& [args, expected] : cases) EXPECT_EQ(f.run("save", args).text(), expected) << args;
    // The arguments are checked before the plug-in is asked, so none of the cases opened a
    // chooser.
    EXPECT_TRUE(f.dialogs->choosers.empty());
}

}  // namespace
}  // namespace tamrik
