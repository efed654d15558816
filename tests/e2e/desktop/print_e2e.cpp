// Printing and PDF output in a real GTK application under Xvfb: the commands run through the real
// dispatcher while the main loop runs, the PDFs are read with poppler's pdfinfo, pdftotext and pdftoppm,
// the print dialog is cancelled with a real key press, and a silent print goes to GTK's file printer.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/document_waits.hpp"
#include "support/archive_fixture.hpp"
#include "window_shell/app.hpp"

namespace tamrik {
namespace {

using namespace testing;
namespace stdfs = std::filesystem;

std::shared_ptr<window_shell::App> g_app;

Json call_app(const std::string& cmd, const Json& arguments) {
    CallOptions options;
    options.app = g_app;
    options.deadline = std::chrono::seconds(300);
    return call(cmd, arguments, options);
}

Json to_pdf(const std::string& html, const std::string& path, const Json& options = nullptr) {
    Json request = {{"html", html}, {"file_path", path}};
    if (!options.is_null()) request["options"] = options;
    return call_app("html_to_pdf", {{"request", request}});
}

struct PdfInfo {
    double width = 0, height = 0;  // points
    int pages = 0;
};

PdfInfo pdf_info(const std::string& path) {
    const auto ran = run("pdfinfo " + shell_quote(path));
    PdfInfo info;
    std::istringstream lines(ran.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("Pages:")) info.pages = std::stoi(line.substr(6));
        if (line.starts_with("Page size:")) std::sscanf(line.c_str(), "Page size: %lf x %lf", &info.width, &info.height);
    }
    return info;
}

// No document window and no hidden temporary document anywhere in the folder.
void expect_nothing_left(const stdfs::path& folder) {
    // The close is posted to the main thread and not awaited: wait for the windows to go, with a deadline.
    const auto open_documents = [] {
        int open = 0;
        for (int n = 1; n < 200; ++n) open += g_app->window("document-" + std::to_string(n)) != nullptr;
        return open;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (open_documents() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(open_documents(), 0);
    for (const auto& entry : stdfs::directory_iterator(folder))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
}

const std::string kPage =
    "<html><body style='margin:0'><div style='width:30mm;height:20mm;background:#ff0000'></div>"
    "<p>Invoice 4711 for the quarter</p>"
    "<script>document.body.innerHTML += '<p>SCRIPT RAN</p>'</script></body></html>";

TEST(HtmlToPdf, PaperSizesOrientationAndMargins) {
    ScratchFolder dir;
    struct Case {
        const char* name;
        Json options;
        double width_pt, height_pt;
    } cases[] = {
        {"default", nullptr, 595.28, 841.89},
        {"letter", {{"page_size", "Letter"}}, 612, 792},
        {"legal", {{"page_size", "Legal"}}, 612, 1008},
        {"a3", {{"page_size", "A3"}}, 841.89, 1190.55},
        {"landscape", {{"page_size", "A4"}, {"orientation", "landscape"}}, 841.89, 595.28},
        {"margins", {{"page_size", "A5"}, {"margins", {{"top", "30mm"}, {"left", "1in"}, {"right", "5mm"}, {"bottom", "0mm"}}}},
         419.53, 595.28},
    };
    for (const auto& c : cases) {
        const std::string path = dir / (std::string(c.name) + ".pdf");
        EXPECT_EQ(data_of(to_pdf(kPage, path, c.options)), "PDF generated successfully: " + path);
        const auto info = pdf_info(path);
        EXPECT_EQ(info.pages, 1) << c.name;
        EXPECT_NEAR(info.width, c.width_pt, 1.0) << c.name;
        EXPECT_NEAR(info.height, c.height_pt, 1.0) << c.name;
        const auto text = run("pdftotext " + shell_quote(path) + " -").output;
        EXPECT_NE(text.find("Invoice 4711 for the quarter"), std::string::npos) << c.name << ": " << text;
        EXPECT_EQ(text.find("SCRIPT RAN"), std::string::npos) << c.name;
    }
    expect_nothing_left(dir.path());
}

// The red block starts at the page's top-left margin corner: rendered at 72 dpi (1 px = 1 pt), the
// pixels just inside the corner are red and those just outside are white.
TEST(HtmlToPdf, TheMarginsPlaceTheContent) {
    ScratchFolder dir;
    const std::string path = dir / "block.pdf";
    data_of(to_pdf(kPage, path, {{"page_size", "A4"}, {"margins", {{"top", "30mm"}, {"left", "20mm"}}}}));
    const auto ran = run_python("from PIL import Image\nimport subprocess\n"
                                "subprocess.run(['pdftoppm', '-r', '72', '-png', '-singlefile', '" + path + "', '" +
                                dir / "page" + "'], check=True)\n"
                                "im = Image.open('" + dir / "page.png" + "').convert('RGB')\n"
                                "mm = 72 / 25.4\n"
                                "def at(x, y): return im.getpixel((round(x * mm), round(y * mm)))\n"
                                // inside the block (scaled by 15/16 in print layout) and just outside it
                                "print(at(22, 32), at(20 + 25, 30 + 15), at(17, 32), at(22, 27), at(60, 32))\n");
    EXPECT_EQ(ran.output, "(255, 0, 0) (255, 0, 0) (255, 255, 255) (255, 255, 255) (255, 255, 255)\n");
}

TEST(HtmlToPdf, AnOlderFileIsReplacedAndAFolderIsMade) {
    ScratchFolder dir;
    const std::string path = dir / "new/sub/report";
    stdfs::create_directories(dir / "new/sub");
    write_file(path, "an older file, not a PDF");
    EXPECT_EQ(data_of(to_pdf("<p>fresh</p>", path)), "PDF generated successfully: " + path);
    EXPECT_TRUE(read_file(path).starts_with("%PDF-"));
    EXPECT_NE(run("pdftotext " + shell_quote(path) + " -").output.find("fresh"), std::string::npos);
    expect_nothing_left(dir / "new/sub");
}

TEST(HtmlToPdf, TwoAtOnce) {
    ScratchFolder dir;
    Json first, second;
    std::thread other([&] { first = to_pdf("<p>one</p>", dir / "one.pdf"); });
    second = to_pdf("<p>two</p>", dir / "two.pdf");
    other.join();
    EXPECT_EQ(data_of(first), "PDF generated successfully: " + dir / "one.pdf");
    EXPECT_EQ(data_of(second), "PDF generated successfully: " + dir / "two.pdf");
    expect_nothing_left(dir.path());
}

// A page that reloads itself (a refresh without scripts) loads again and again while the call waits for
// the load and while the engine prints it. The call ends either way; whatever it answers, no document
// window or temporary file stays, and a PDF it reports is a readable one with the page's text.
TEST(HtmlToPdf, APageThatReloadsItself) {
    ScratchFolder dir;
    struct Case {
        const char* name;
        std::string html;
    } cases[] = {
        {"at once", "<html><head><meta http-equiv='refresh' content='0'></head><body><p>Reloading page</p></body></html>"},
        // Thirty pages keep the engine busy while the next load runs.
        {"while printing", "<html><head><meta http-equiv='refresh' content='0'></head><body><p>Reloading page</p>" +
                               [] {
                                   std::string pages;
                                   for (int i = 0; i < 30; ++i) pages += "<div style='break-before:page'>page</div>";
                                   return pages;
                               }() +
                               "</body></html>"},
    };
    document_waits::testing::set_print_result(std::chrono::seconds(30));
    for (const auto& c : cases) {
        const std::string path = dir / (std::string(c.name) + ".pdf");
        const Json envelope = to_pdf(c.html, path);
        if (envelope.value("success", false)) {
            EXPECT_NE(run("pdftotext " + shell_quote(path) + " -").output.find("Reloading page"), std::string::npos) << c.name;
        } else {
            EXPECT_TRUE(error_of(envelope).starts_with("PDF generation failed: ")) << c.name << ": " << error_of(envelope);
        }
        expect_nothing_left(dir.path());
    }
    document_waits::testing::set_print_result(document_waits::kPrintResult);
}

// The print wait runs out while the engine is still at work on thirty pages (the wait is cut to a
// millisecond): the document window goes while WebKit prints from it, which must neither crash nor leave
// the window or the temporary document behind.
TEST(HtmlToPdf, ThePrintWaitRunsOut) {
    ScratchFolder dir;
    std::string html = "<p>Slow report</p>";
    for (int i = 0; i < 30; ++i) html += "<div style='break-before:page'>page</div>";
    document_waits::testing::set_print_result(std::chrono::milliseconds(1));
    const Json envelope = to_pdf(html, dir / "slow.pdf");
    document_waits::testing::set_print_result(document_waits::kPrintResult);
    // A thread held off the processor for the whole print may still see the engine's report in time.
    if (!envelope.value("success", false)) {
        EXPECT_EQ(error_of(envelope), "PDF generation failed: The engine did not finish the PDF");
    }
    expect_nothing_left(dir.path());
    // The shell goes on printing afterwards.
    EXPECT_EQ(data_of(to_pdf("<p>after</p>", dir / "after.pdf")), "PDF generated successfully: " + dir / "after.pdf");
    EXPECT_EQ(pdf_info(dir / "after.pdf").pages, 1);
}

// A listening socket on loopback that never accepts: a request to it never gets an answer.
class SilentServer {
public:
    SilentServer() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("cannot listen on loopback");
        port_ = ntohs(address.sin_port);
    }
    ~SilentServer() { ::close(fd_); }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    int port() const { return port_; }

private:
    int fd_;
    int port_ = 0;
};

// An image that never arrives keeps the page loading: the load wait runs out (shortened here), and
// neither the window nor the temporary document remains, for printing and for PDF output alike.
TEST(DocumentWindow, APageThatNeverFinishesLoading) {
    const SilentServer server;
    const std::string html =
        "<p>waiting</p><img src='http://127.0.0.1:" + std::to_string(server.port()) + "/slow.png'>";
    document_waits::testing::set_page_load(std::chrono::seconds(2));
    ScratchFolder dir;
    EXPECT_EQ(error_of(to_pdf(html, dir / "slow.pdf")), "PDF generation failed: The document did not finish loading");
    EXPECT_FALSE(stdfs::exists(dir / "slow.pdf"));
    expect_nothing_left(dir.path());
    ScratchFolder tmp;
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    EXPECT_EQ(error_of(call_app("print_html", {{"request", {{"html", html}, {"options", {{"silent", true}}}}}})),
              "The document did not finish loading");
    expect_nothing_left(tmp.path());
    ::unsetenv("TMPDIR");
    document_waits::testing::set_page_load(document_waits::kPageLoad);
}

TEST(PrintHtml, TheDialogCancelledWithEscape) {
    ScratchFolder tmp;
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    std::atomic<bool> answered{false};
    std::thread escape([&answered] {
        // The dialog is the window whose title is "Print"; focus it and press Escape, again while the call
        // has not answered (a key sent before the dialog takes input is lost).
        while (!answered) {
            const auto found = run("xdotool search --name '^Print$'");
            if (found.status == 0 && !found.output.empty()) {
                const std::string id = found.output.substr(0, found.output.find('\n'));
                run("xdotool windowfocus --sync " + id + " key --clearmodifiers Escape");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    });
    const Json envelope = call_app("print_html", {{"request", {{"html", "<p>dialog</p>"}}}});
    answered = true;
    escape.join();
    EXPECT_EQ(error_of(envelope), "Print job canceled");
    expect_nothing_left(tmp.path());
    ::unsetenv("TMPDIR");
}

TEST(PrintHtml, SilentlyToTheFilePrinter) {
    ScratchFolder tmp;
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    const stdfs::path documents = std::getenv("TAMRIK_E2E_DOCUMENTS");
    std::error_code ec;
    stdfs::remove(documents / "output.pdf", ec);
    const Json envelope = call_app(
        "print_html", {{"request", {{"html", "<p>Silent page</p>"},
                                    {"options", {{"silent", true}, {"printer", "Print to File"}, {"page_size", "Letter"}}}}}});
    EXPECT_TRUE(envelope.value("success", false)) << json::write(envelope);
    const std::string out = (documents / "output.pdf").string();
    ASSERT_TRUE(stdfs::exists(out));
    EXPECT_NE(run("pdftotext " + shell_quote(out) + " -").output.find("Silent page"), std::string::npos);
    EXPECT_NEAR(pdf_info(out).width, 612, 1.0);
    expect_nothing_left(tmp.path());
    ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace tamrik

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // GTK's file printer writes "output.pdf" into the documents folder when no file is named; the
    // printer list comes from the lpstat stand-in first on PATH (see the test's CMake lines).
    window_shell::Builder builder;
    int result = 1;
    builder.setup([&result](window_shell::App& app) -> std::optional<std::string> {
        window_shell::WindowOptions main_window;
        main_window.label = "main";
        main_window.url = "about:blank";
        std::string error;
        if (!app.create_window(std::move(main_window), &error)) return error;
        tamrik::g_app = app.shared_from_this();
        std::thread([&result, &app] {
            result = RUN_ALL_TESTS();
            tamrik::g_app.reset();
            app.exit(result);
        }).detach();
        return std::nullopt;
    });
    window_shell::Context context;
    context.identifier = "dev.tamrik.print-e2e";
    context.product_name = "print-e2e";
    std::string error;
    auto app = builder.build(std::move(context), &error);
    if (!app) {
        std::fprintf(stderr, "build failed: %s\n", error.c_str());
        return 1;
    }
    window_shell::run(app, nullptr);
    return result;
}
