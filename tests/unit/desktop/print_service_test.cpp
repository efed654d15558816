// Printing and PDF output without a display: the printer list from an lpstat stand-in first on PATH, the
// printer choice of silent printing, and the page checks, which all come before any document is opened.
// A headless application has no windows, so a call that gets past the checks stops at the document
// window, and nothing may be left behind.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "desktop/html_to_pdf_service.hpp"
#include "desktop/print_service.hpp"
#include "support/archive_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/lpstat_stand_in.hpp"

namespace tamrik {
namespace {

using namespace testing;
using print_service::PrinterInfo;
namespace stdfs = std::filesystem;

TEST(PrinterList, ReadsBothOutputs) {
    struct Case {
        std::string destinations, default_query;
        std::vector<PrinterInfo> printers;
    } cases[] = {
        {"HP_LaserJet\nPDF\n", "system default destination: PDF\n", {{"HP_LaserJet", false}, {"PDF", true}}},
        {"  Office \r\n\r\n\nLab\n", "system default destination:  Office  \n", {{"Office", true}, {"Lab", false}}},
        {"A\nB", "no system default destination\n", {{"A", false}, {"B", false}}},
        {"A\n", "", {{"A", false}}},
        {"", "system default destination: A\n", {}},
        {"Caf\xC3\xA9\nbad\xFF\n", "x: bad\xEF\xBF\xBD", {{"Caf\xC3\xA9", false}, {"bad\xEF\xBF\xBD", true}}},
        {"hp_laserjet\n", "d: HP_LaserJet\n", {{"hp_laserjet", false}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(print_service::parse_printers(c.destinations, c.default_query), c.printers) << c.destinations;
        const LpstatStandIn lpstat(c.destinations, c.default_query);
        // Starts as an array, since a default Json is null and the row without printers must
        // compare equal to [].
        Json expected = Json::array();
        for (const auto& p : c.printers) expected.push_back({{"name", p.name}, {"is_default", p.is_default}});
        EXPECT_EQ(data_of(call("printer_list", Json::object())), expected) << c.destinations;
    }
}

TEST(PrinterList, NoLpstatMeansNoPrinters) {
    // Copied before setenv runs, which may invalidate the pointer that getenv returned.
    const std::string old_path = std::getenv("PATH");
    ScratchFolder empty;
    ::setenv("PATH", empty.path().c_str(), 1);
    EXPECT_EQ(data_of(call("printer_list", Json::object())), Json::array());
    EXPECT_EQ(error_of(call("print_html", {{"request", {{"html", "x"}, {"options", {{"silent", true}}}}}})),
              "No printers are installed on this computer");
    ::setenv("PATH", old_path.c_str(), 1);
}

// The error text of a row shows how far the call got. A named printer is looked up first, so HP
// with an empty list is "not found" and not "No printers". Zero copies pass these checks, and
// without silent the printers are not consulted, so an empty list still gets to the window.
TEST(SilentPrinting, ChoosingThePrinter) {
    ScratchFolder tmp;
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    struct Case {
        std::string destinations, default_query;
        Json options;
        std::string error;
    } cases[] = {
        {"", "", {{"silent", true}}, "No printers are installed on this computer"},
        {"", "", {{"silent", true}, {"printer", "HP"}}, "Printer 'HP' not found. Available: "},
        {"HP_LaserJet\nPDF\n", "", {{"silent", true}, {"printer", "hp_laserjet"}},
         "Printer 'hp_laserjet' not found. Available: HP_LaserJet, PDF"},
        {"HP_LaserJet\nPDF\n", "no default", {{"silent", true}},
         "There is no default printer: pass a printer name from printer_list"},
        // A chosen printer gets as far as the document window, which a headless run cannot open.
        {"HP_LaserJet\nPDF\n", "d: PDF", {{"silent", true}, {"copies", 0}},
         "Could not open the document: no windows in a headless run"},
        {"HP_LaserJet\nPDF\n", "", {{"silent", true}, {"printer", "HP_LaserJet"}},
         "Could not open the document: no windows in a headless run"},
        {"", "", Json::object(), "Could not open the document: no windows in a headless run"},  // the dialog road
    };
    for (const auto& c : cases) {
        const LpstatStandIn lpstat(c.destinations, c.default_query);
        EXPECT_EQ(error_of(call("print_html", {{"request", {{"html", "<p>x</p>"}, {"options", c.options}}}})), c.error)
            << json::write(c.options);
    }
    EXPECT_TRUE(stdfs::is_empty(tmp.path()));  // the temporary documents went with their failures
    // A relative folder: the file is written there and removed again.
    const auto before = stdfs::current_path();
    // The folder "." is resolved against the working directory, which belongs to the whole
    // process. It is put back before tmp is destroyed and before PdfPath reads it.
    stdfs::current_path(tmp.path());
    ::setenv("TMPDIR", ".", 1);
    EXPECT_EQ(error_of(call("print_html", {{"request", {{"html", "x"}}}})), "Invalid file path");
    stdfs::current_path(before);
    EXPECT_TRUE(stdfs::is_empty(tmp.path()));
    ::unsetenv("TMPDIR");
}

// Both commands report a page problem in the same words but differ when no paper is named. Margins
// are held against the page side: Letter is 215.9 by 279.4 mm, so 110 + 110 = 220 is too much
// upright and 140 + 140 = 280 too much in landscape. A5 is 148 mm wide, less than 80 + 80 = 160.
TEST(PageChecks, PrintingAndPdfBeforeAnythingOpens) {
    // The tail after the refused text. With right "x" and left "y" the message names x, so the
    // right margin is reported before the left.
    const std::string invalid = "': use a length such as '20mm', '2cm', '0.5in' or '36pt'";
    const std::string no_room = "The margins leave no room for content on this page";
    struct Case {
        Json options;
        std::string print_error, pdf_error;
    } cases[] = {
        {{{"page_size", "a4"}},
         "Unsupported page_size 'a4': use one of A3, A4, A5, B5, Letter, Legal, Tabloid, Executive",
         "Unsupported page_size 'a4': use one of A3, A4, A5, B5, Letter, Legal, Tabloid, Executive"},
        {{{"orientation", "Portrait"}}, "Unsupported orientation 'Portrait': use 'portrait' or 'landscape'",
         "Unsupported orientation 'Portrait': use 'portrait' or 'landscape'"},
        {{{"margins", {{"right", "x"}, {"left", "y"}}}}, "Invalid margin 'x" + invalid, "Invalid margin 'x" + invalid},
        {{{"page_size", "Letter"}, {"orientation", "landscape"}, {"margins", {{"left", "140mm"}, {"right", "140mm"}}}}, no_room, no_room},
        {{{"page_size", "Letter"}, {"margins", {{"left", "110mm"}, {"right", "110mm"}}}}, no_room, no_room},
        {{{"page_size", "A5"}, {"margins", {{"left", "80mm"}, {"right", "80mm"}}}}, no_room, no_room},
        // Without a paper, printing checks nothing; PDF output checks against A4 (210 mm wide).
        {{{"margins", {{"left", "110mm"}, {"right", "110mm"}}}}, "", no_room},
        {{{"margins", {{"top", "1000mm"}}}}, "", no_room},
    };
    ScratchFolder dir;
    for (const auto& c : cases) {
        LogCapture capture;
        if (!c.print_error.empty()) {
            EXPECT_EQ(error_of(call("print_html", {{"request", {{"html", "x"}, {"options", c.options}}}})), c.print_error);
        }
        const std::string target = dir / "out/r.pdf";
        EXPECT_EQ(error_of(call("html_to_pdf", {{"request", {{"html", "x"}, {"file_path", target}, {"options", c.options}}}})),
                  c.pdf_error);
        // The folder out does not exist beforehand, so its absence shows that the refusal came
        // before the target's folder was created.
        EXPECT_FALSE(stdfs::exists(dir / "out")) << json::write(c.options);
        // A page refusal leaves the opening info line alone; failures further on add an error
        // line, as PdfPath checks.
        EXPECT_EQ(capture.texts("html_to_pdf_service"), std::vector<std::string>{"info Converting HTML to PDF: " + target});
    }
}

// The two path helpers are tried directly, then html_to_pdf with paths that fail at different
// stages: making the path absolute, creating the folder, looking at what stands at the target,
// opening the window.
TEST(PdfPath, AbsoluteStemAndTheFailuresAfterTheChecks) {
    const std::string cwd = stdfs::current_path().string();
    EXPECT_EQ(*html_to_pdf_service::absolute_path("out//./report.pdf"), cwd + "/out/report.pdf");
    // The .. stays: dropping it together with a would name another place if a were a symbolic
    // link. A trailing slash goes.
    EXPECT_EQ(*html_to_pdf_service::absolute_path("/a/../b/./c/"), "/a/../b/c");
    EXPECT_EQ(*html_to_pdf_service::absolute_path("/"), "/");
    EXPECT_EQ(html_to_pdf_service::absolute_path("").error().text, "cannot make an empty path absolute");
    // The stem ends at the last dot unless that dot starts the name, and invalid UTF-8 becomes
    // U+FFFD. The first pair spells out its type, which the bare brace lists after it take over.
    for (auto [path, stem] : {std::pair{"/x/report.pdf", "report"}, {"/x/report", "report"}, {"/x/.hidden", ".hidden"},
                              {"/x/a.b.c", "a.b"}, {"/x/.a.pdf", ".a"}, {"/", ""}, {"/x/bad\xFF.pdf", "bad\xEF\xBF\xBD"}})
        EXPECT_EQ(html_to_pdf_service::file_stem(path), stem) << path;

    ScratchFolder dir;
    write_file(dir / "plain", "a file");
    struct Case {
        std::string path, error;
        // Whether the failure adds an error line to the info line that is logged in either case.
        bool logged;
    } cases[] = {
        {"", "Invalid file path: cannot make an empty path absolute", false},
        {"/", "PDF generation failed: Invalid file path", true},
        {dir / "plain/sub/r.pdf", "PDF generation failed: Failed to create directory: Not a directory (os error 20)", true},
        {dir / "made/r.pdf", "PDF generation failed: Could not open the document: no windows in a headless run", true},
        // What stands at the path and is no regular file stays, whatever the engine would do with it.
        {dir / "fifo.pdf", "PDF generation failed: not a regular file: a named pipe (FIFO) is never written", true},
        {dir / "null.pdf", "PDF generation failed: not a regular file: a character device is never written", true},
    };
    // Opening a FIFO for writing normally waits for a reader, so the path has to be refused by its
    // type first.
    ASSERT_EQ(::mkfifo((dir / "fifo.pdf").c_str(), 0600), 0);
    // The link is judged by its target, a character device, and must itself survive the call.
    ASSERT_EQ(::symlink("/dev/null", (dir / "null.pdf").c_str()), 0);
    for (const auto& c : cases) {
        LogCapture capture;
        EXPECT_EQ(error_of(call("html_to_pdf", {{"request", {{"html", "x"}, {"file_path", c.path}}}})), c.error);
        const auto lines = capture.texts("html_to_pdf_service");
        // Asserted, because lines[1] is read next.
        ASSERT_EQ(lines.size(), c.logged ? 2u : 1u) << c.path;
        if (c.logged) {
            EXPECT_EQ(lines[1], "error " + c.error);
        }
    }
    // The folder stays; the temporary document is gone.
    EXPECT_TRUE(stdfs::is_directory(dir / "made"));
    EXPECT_TRUE(stdfs::is_empty(dir / "made"));
    EXPECT_TRUE(stdfs::is_fifo(dir / "fifo.pdf"));
    EXPECT_TRUE(stdfs::is_symlink(dir / "null.pdf"));
}

}  // namespace
}  // namespace tamrik
