// Document windows and the waits of printing and PDF output, with a scripted window shell: how often the
// page reports a finished load, and what the print job reports (or never reports). The waits are
// shortened for the test; every road must end with the window destroyed and the temporary document gone.
// Real WebKit runs the same roads in the print end-to-end test.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/document_waits.hpp"
#include "desktop/document_window.hpp"
#include "support/archive_fixture.hpp"
#include "support/headless_app.hpp"
#include "support/lpstat_stand_in.hpp"
#include "support/stub_webview.hpp"

namespace tamrik {
namespace {

using namespace testing;
namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// What the scripted print job does once it is started.
enum class Job {
    Finishes,            // reports that it finished, writing nothing
    WritesThePdf,        // writes a file at its output URI, then reports that it finished
    Fails,               // reports "no paper", then that it finished
    NeverReports,        // keeps its report handler and stays silent
    DropsItsHandler,     // lets go of its report handler without a report
    ReloadsThenFinishes  // the page loads again while the job runs, then the job finishes
};

struct Script {
    int loads = 1;  // finished page loads reported while the window is built
    Job job = Job::Finishes;
    const char* undeliverable = nullptr;  // the print step cannot reach the webview with this text
    enum class Dialog { Unanswered, Cancels, Prints } dialog = Dialog::Unanswered;
};

class ScriptedApp;

class ScriptedWebview : public StubWebview {
public:
    ScriptedWebview(ScriptedApp& app, std::string label, window_shell::WindowOptions options)
        : StubWebview(label, options.url), app_(app), options_(std::move(options)) {}

    void report_loads(int count) {
        for (int i = 0; i < count; ++i)
            if (options_.on_page_load) options_.on_page_load(*this, {window_shell::PageLoadEvent::Kind::Finished, options_.url});
    }

    std::optional<std::string> print(window_shell::PrintPageSetup, window_shell::PrintSettings settings,
                                     window_shell::PrintReportHandler on_report) override;
    std::optional<std::string> print_with_dialog(window_shell::PrintPageSetup setup, std::string,
                                                 window_shell::PrintDialogHandler on_answer,
                                                 window_shell::PrintReportHandler on_report) override;

private:
    ScriptedApp& app_;
    window_shell::WindowOptions options_;
    window_shell::PrintReportHandler kept_;  // the handler of a job that never reports
};

class ScriptedWindow : public window_shell::Window {
public:
    ScriptedWindow(ScriptedApp& app, std::shared_ptr<ScriptedWebview> webview) : app_(app), webview_(std::move(webview)) {}
    const std::string& label() const override { return webview_->label(); }
    void set_title(std::string) override {}
    std::string title() const override { return {}; }
    void minimize() override {}
    void maximize() override {}
    void unmaximize() override {}
    void set_keep_above(bool) override {}
    void show() override {}
    void hide() override {}
    void close() override {}
    void destroy() override;
    std::pair<int, int> inner_size() const override { return {800, 600}; }
    std::shared_ptr<window_shell::Webview> webview() const override { return webview_; }
    bool with_native(std::function<void(GtkWindow*)>) override { return false; }

private:
    ScriptedApp& app_;
    std::shared_ptr<ScriptedWebview> webview_;
};

class ScriptedApp : public HeadlessApp {
public:
    explicit ScriptedApp(Script script) : script(std::move(script)) {}

    std::shared_ptr<window_shell::Window> create_window(window_shell::WindowOptions options, std::string*) override {
        const std::string label = options.label;
        {
            const std::lock_guard lock(mutex);
            opened.push_back(label);
            // The document is made to be printed, never seen or typed into.
            EXPECT_FALSE(options.visible);
            EXPECT_FALSE(options.takes_focus);
            EXPECT_FALSE(options.in_taskbar);
            EXPECT_FALSE(options.scripts);
            // The temporary document as the window gets it.
            const std::string path = options.url.substr(std::string("file://").size());
            struct stat status {};
            documents.push_back({options.url, read_file(path), ::lstat(path.c_str(), &status) == 0 ? status.st_mode : 0});
        }
        auto webview = std::make_shared<ScriptedWebview>(*this, label, std::move(options));
        webview->report_loads(script.loads);
        return std::make_shared<ScriptedWindow>(*this, std::move(webview));
    }

    const Script script;
    std::mutex mutex;
    std::vector<std::string> opened, destroyed;
    struct Document {
        std::string url, content;
        mode_t mode;
    };
    std::vector<Document> documents;
};

void ScriptedWindow::destroy() {
    const std::lock_guard lock(app_.mutex);
    app_.destroyed.push_back(label());
}

std::optional<std::string> ScriptedWebview::print(window_shell::PrintPageSetup, window_shell::PrintSettings settings,
                                                  window_shell::PrintReportHandler on_report) {
    if (app_.script.undeliverable) return app_.script.undeliverable;
    switch (app_.script.job) {
    case Job::WritesThePdf:
        if (settings.output_uri) write_file(settings.output_uri->substr(std::string("file://").size()), "%PDF-1.5 scripted");
        on_report(std::nullopt);
        break;
    case Job::Finishes: on_report(std::nullopt); break;
    case Job::Fails:
        on_report("no paper");
        on_report(std::nullopt);
        break;
    case Job::NeverReports: kept_ = std::move(on_report); break;
    case Job::DropsItsHandler: break;
    case Job::ReloadsThenFinishes:
        report_loads(1);
        on_report(std::nullopt);
        break;
    }
    return std::nullopt;
}

std::optional<std::string> ScriptedWebview::print_with_dialog(window_shell::PrintPageSetup setup, std::string,
                                                              window_shell::PrintDialogHandler on_answer,
                                                              window_shell::PrintReportHandler on_report) {
    if (app_.script.undeliverable) return app_.script.undeliverable;
    if (app_.script.dialog == Script::Dialog::Unanswered) return std::nullopt;
    on_answer(app_.script.dialog == Script::Dialog::Prints);
    if (app_.script.dialog == Script::Dialog::Cancels) return std::nullopt;
    return print(std::move(setup), {}, std::move(on_report));
}

// Short waits for the whole program: no case here waits for anything that might still come.
class DocumentWaits : public ::testing::Test {
protected:
    void SetUp() override {
        document_waits::testing::set_page_load(200ms);
        document_waits::testing::set_print_result(200ms);
        ::setenv("TMPDIR", tmp_.path().c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("TMPDIR");
        document_waits::testing::set_page_load(document_waits::kPageLoad);
        document_waits::testing::set_print_result(document_waits::kPrintResult);
    }

    // Runs the command in a scripted app and checks that every window it opened was destroyed and that
    // no hidden document is left in the folder.
    std::string run_scripted(const Script& script, const std::string& cmd, const Json& request, const stdfs::path& folder) {
        auto app = std::make_shared<ScriptedApp>(script);
        CallOptions options;
        options.app = app;
        const Json envelope = call(cmd, {{"request", request}}, options);
        const std::lock_guard lock(app->mutex);
        EXPECT_EQ(std::set<std::string>(app->opened.begin(), app->opened.end()),
                  std::set<std::string>(app->destroyed.begin(), app->destroyed.end()))
            << cmd;
        for (const auto& entry : stdfs::directory_iterator(folder))
            EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << cmd << ": " << entry.path();
        return envelope.value("success", false) ? "<success>" : error_of(envelope);
    }

    ScratchFolder tmp_;
};

TEST_F(DocumentWaits, EveryRoadClosesTheDocument) {
    const LpstatStandIn lpstat("Office\n", "system default destination: Office\n");
    struct Case {
        const char* name;
        Script script;
        std::string silent_print, pdf;
    } cases[] = {
        {"never loads", {0}, "The document did not finish loading", "PDF generation failed: The document did not finish loading"},
        {"loads twice", {2, Job::WritesThePdf}, "<success>", "<success>"},
        {"job finishes", {1, Job::Finishes}, "<success>", "PDF generation failed: The engine did not write the file"},
        {"job fails", {1, Job::Fails}, "Print failed: no paper", "PDF generation failed: no paper"},
        {"job never reports", {1, Job::NeverReports}, "The printer did not respond",
         "PDF generation failed: The engine did not finish the PDF"},
        {"job drops its handler", {1, Job::DropsItsHandler}, "The printer did not respond",
         "PDF generation failed: The engine did not finish the PDF"},
        {"reload mid-print", {1, Job::ReloadsThenFinishes}, "<success>",
         "PDF generation failed: The engine did not write the file"},
        {"webview gone", {1, Job::Finishes, "the webview is gone"}, "Could not access the document: the webview is gone",
         "PDF generation failed: Could not access the document: the webview is gone"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run_scripted(c.script, "print_html", {{"html", "<p>x</p>"}, {"options", {{"silent", true}}}}, tmp_.path()),
                  c.silent_print)
            << c.name;
        ScratchFolder out;
        EXPECT_EQ(run_scripted(c.script, "html_to_pdf", {{"html", "<p>x</p>"}, {"file_path", out / "r.pdf"}}, out.path()),
                  c.pdf)
            << c.name;
    }
}

TEST_F(DocumentWaits, TheDialogRoad) {
    struct Case {
        const char* name;
        Script script;
        std::string answer;
    } cases[] = {
        {"cancelled", {1, Job::Finishes, nullptr, Script::Dialog::Cancels}, "Print job canceled"},
        {"closed unanswered", {1, Job::Finishes, nullptr, Script::Dialog::Unanswered}, "The print dialog closed unexpectedly"},
        {"printed", {1, Job::Finishes, nullptr, Script::Dialog::Prints}, "<success>"},
        {"printed, job fails", {1, Job::Fails, nullptr, Script::Dialog::Prints}, "Print failed: no paper"},
        {"printed, job never reports", {1, Job::NeverReports, nullptr, Script::Dialog::Prints}, "The printer did not respond"},
        {"never loads", {0, Job::Finishes, nullptr, Script::Dialog::Prints}, "The document did not finish loading"},
        {"webview gone", {1, Job::Finishes, "gone", Script::Dialog::Prints}, "Could not access the document: gone"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run_scripted(c.script, "print_html", {{"html", "<p>x</p>"}}, tmp_.path()), c.answer) << c.name;
}

// An older file at the PDF's path never passes for the new PDF: when the engine writes nothing the
// answer says so and the older file is back as it was; when it writes, the new file replaces it.
TEST_F(DocumentWaits, AnOlderFileIsNeverTakenForTheNewPdf) {
    ScratchFolder out;
    const std::string path = out / "report.pdf";
    write_file(path, "older bytes");
    EXPECT_EQ(run_scripted({1, Job::Finishes}, "html_to_pdf", {{"html", "x"}, {"file_path", path}}, out.path()),
              "PDF generation failed: The engine did not write the file");
    EXPECT_EQ(read_file(path), "older bytes");
    EXPECT_EQ(run_scripted({1, Job::Fails}, "html_to_pdf", {{"html", "x"}, {"file_path", path}}, out.path()),
              "PDF generation failed: no paper");
    EXPECT_EQ(read_file(path), "older bytes");
    EXPECT_EQ(run_scripted({1, Job::WritesThePdf}, "html_to_pdf", {{"html", "x"}, {"file_path", path}}, out.path()),
              "<success>");
    EXPECT_EQ(read_file(path), "%PDF-1.5 scripted");
    EXPECT_EQ(std::distance(stdfs::directory_iterator(out.path()), stdfs::directory_iterator()), 1);
}

// Each open takes the next number, also after a failed one; label and file name carry it. The file holds
// the HTML and the print style, for its owner only, and a link at the planned name is left alone.
TEST_F(DocumentWaits, NumbersFilesAndTakenNames) {
    auto app = std::make_shared<ScriptedApp>(Script{0});
    CallOptions options;
    options.app = app;
    const std::string html = "<html><body><p>caf\xC3\xA9</p></body></html>";
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(error_of(call("print_html", {{"request", {{"html", html}}}}, options)), "The document did not finish loading");
    ASSERT_EQ(app->opened.size(), 3u);
    const int first = std::stoi(app->opened[0].substr(std::string("document-").size()));
    const std::string planned = "file://" + (tmp_.path() / ".tamrik-print-").string() + std::to_string(::getpid()) + "-";
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(app->opened[i], "document-" + std::to_string(first + i));
        EXPECT_EQ(app->documents[i].url, planned + std::to_string(first + i) + ".html");
        EXPECT_EQ(app->documents[i].content, html + document_window::kPrintStyle);
        EXPECT_EQ(app->documents[i].mode, S_IFREG | 0600);
    }

    // The next planned name is taken by a link to a file of someone else's.
    ScratchFolder elsewhere;
    write_file(elsewhere / "victim", "keep me");
    const std::string taken = (tmp_.path() / ".tamrik-print-").string() + std::to_string(::getpid()) + "-" +
                              std::to_string(first + 3) + ".html";
    ASSERT_EQ(::symlink((elsewhere / "victim").c_str(), taken.c_str()), 0);
    EXPECT_EQ(error_of(call("print_html", {{"request", {{"html", html}}}}, options)), "The document did not finish loading");
    ASSERT_EQ(app->documents.size(), 4u);
    EXPECT_EQ(app->documents[3].url, planned + std::to_string(first + 3) + "-2.html");
    EXPECT_EQ(app->documents[3].mode, S_IFREG | 0600);
    EXPECT_TRUE(stdfs::is_symlink(taken));
    EXPECT_EQ(read_file(elsewhere / "victim"), "keep me");
    stdfs::remove(taken);
}

}  // namespace
}  // namespace tamrik
