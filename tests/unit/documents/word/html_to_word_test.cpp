// html_to_word through the real dispatcher: Debian's pandoc placed in the "bin" folder beside this test
// program (which has a folder of its own), read back with Python's zipfile and with pandoc; stand-in
// converters for the failure roads and to see the exact arguments and the temporary file.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/archive_fixture.hpp"
#include "support/headless_app.hpp"
#include "support/log_capture.hpp"

namespace tamrik {
namespace {

using namespace testing;
namespace stdfs = std::filesystem;

// Both the link target of Converter::real and, called directly, the independent reader that turns
// a finished DOCX back into plain text.
const char* kSystemPandoc = "/usr/bin/pandoc";

// Resolved through the process link and not the working directory, so the answer stays the same
// while a test has changed into its scratch folder.
stdfs::path bin_folder() { return stdfs::read_symlink("/proc/self/exe").parent_path() / "bin"; }

// Places a converter at bin/pandoc for the life of the object: a link to Debian's pandoc or a script.
class Converter {
public:
    // Creating a link does not check its target, so on a machine without the system pandoc this
    // succeeds and the conversion is what fails.
    static Converter real() {
        Converter c;
        stdfs::create_symlink(kSystemPandoc, c.path_);
        return c;
    }
    // The body runs under plain sh, so it may use only POSIX syntax. The mode must be set after
    // writing, because the file has to be executable for the program to start it.
    static Converter script(const std::string& body) {
        Converter c;
        write_file(c.path_, "#!/bin/sh\n" + body);
        ::chmod(c.path_.c_str(), 0755);
        return c;
    }
    // Leaves an existing but empty bin folder, which makes a lookup beside the program come up
    // with nothing.
    static Converter none() { return Converter(); }
    // The factories return by value, so a move may happen. A moved-from string has no guaranteed
    // content, hence the explicit clear: an emptied path tells the old object's destructor that it
    // no longer owns the folder.
    Converter(Converter&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    // Removes the whole bin folder and not just the converter. The error_code overload keeps a
    // failed removal from throwing out of a destructor.
    ~Converter() {
        std::error_code ec;
        if (!path_.empty()) stdfs::remove_all(bin_folder(), ec);
    }

private:
    // Starts from a clean folder, so a converter left by an interrupted run cannot be picked up.
    // All instances share this one folder: a second live instance would wipe the first one's
    // converter, so a test holds one at a time.
    Converter() : path_((bin_folder() / "pandoc").string()) {
        std::error_code ec;
        stdfs::remove_all(bin_folder(), ec);
        stdfs::create_directories(bin_folder());
    }
    std::string path_;
};

// An app whose resource folder the test sets. With folder empty, the lookup reports failure as its
// error text, provided the caller passed a place for it.
class ResourceApp : public HeadlessApp {
public:
    std::optional<std::string> folder;
    std::string failure;
    std::optional<std::string> resource_dir(std::string* error) const override {
        if (!folder && error) *error = failure;
        return folder;
    }
};

// Sends one request and returns the raw envelope, which the tests unpack with data_of or error_of.
// Without an app each call gets a new headless one, so no app state carries over between calls.
Json word(const Json& request, std::shared_ptr<window_shell::App> app = nullptr) {
    CallOptions options;
    options.app = app ? std::move(app) : make_headless_app();
    return call("html_to_word", {{"request", request}}, options);
}

// The page elements of the last section of a package as "pgSz w=.. h=.. orient=..; pgMar ..." read with
// Python's XML parser.
std::string page_of(const std::string& docx) {
    // The path is pasted into a single-quoted Python literal, so it must hold no quote or
    // backslash. Attributes print in document order, so the expected strings also pin the order in
    // which they were written. print adds the newline that ends each expected value.
    const auto ran = run_python(
        "import zipfile, xml.etree.ElementTree as ET\n"
        "W = '{http://schemas.openxmlformats.org/wordprocessingml/2006/main}'\n"
        "root = ET.fromstring(zipfile.ZipFile('" + docx + "').read('word/document.xml'))\n"
        "sect = root.find(W + 'body').findall(W + 'sectPr')[-1]\n"
        "out = []\n"
        "for child in sect:\n"
        "    if child.tag in (W + 'pgSz', W + 'pgMar'):\n"
        "        out.append(child.tag[len(W):] + ' ' + ' '.join(k[len(W):] + '=' + v for k, v in child.attrib.items()))\n"
        "print('; '.join(out))\n");
    EXPECT_EQ(ran.status, 0) << ran.output;
    return ran.output;
}

// One heading, one table and one inline PNG, so a single input can show that each kind of content
// survives. The image is a data URI, so nothing has to be fetched.
const std::string kReport =
    "<html><body><h1>Quarterly Report</h1><p>Revenue grew.</p>"
    "<table><tr><th>Region</th><th>Sales</th></tr><tr><td>North</td><td>1200</td></tr></table>"
    "<p><img src=\"data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8AAAAMBAQDJ/pLvAAAAAElFTkSuQmCC\" "
    "alt=\"dot\"></p></body></html>";

// Sizes are in twentieths of a point, 1440 to the inch: 2cm is 2 / 2.54 * 1440 = 1133.86, written
// as 1134, and 0.5in is 720. Landscape swaps width and height and adds orient. Without margins no
// pgMar is expected; once margins is given, even as an empty object, a side that is missing or
// null gets 1440.
TEST(HtmlToWordReal, PaperOrientationAndMarginsReachTheDocument) {
    const auto pandoc = Converter::real();
    ScratchFolder dir;
    struct Case {
        Json options;
        std::string page;
    } cases[] = {
        {nullptr, "pgSz w=11906 h=16838\n"},
        {{{"page_size", "Letter"}, {"orientation", "landscape"}}, "pgSz w=15840 h=12240 orient=landscape\n"},
        {{{"page_size", "A4"}, {"orientation", "landscape"}, {"margins", {{"top", "2cm"}, {"right", "2cm"}, {"bottom", "2cm"}, {"left", "2cm"}}}},
         "pgSz w=16838 h=11906 orient=landscape; pgMar top=1134 right=1134 bottom=1134 left=1134 header=708 footer=708 gutter=0\n"},
        {{{"page_size", "A5"}, {"margins", Json::object()}},
         "pgSz w=8391 h=11906; pgMar top=1440 right=1440 bottom=1440 left=1440 header=708 footer=708 gutter=0\n"},
        {{{"page_size", "Legal"}, {"orientation", "portrait"}, {"margins", {{"left", "0.5in"}, {"top", nullptr}}}},
         "pgSz w=12240 h=20160; pgMar top=1440 right=1440 bottom=1440 left=720 header=708 footer=708 gutter=0\n"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string path = dir / ("doc" + std::to_string(++n) + ".docx");
        Json request = {{"html", kReport}, {"file_path", path}};
        // A null entry stands for a request with no options key at all, which is the case that
        // must fall back to portrait A4.
        if (!c.options.is_null()) request["options"] = c.options;
        const Json envelope = word(request);
        EXPECT_EQ(data_of(envelope), "Word document generated successfully: " + path);
        EXPECT_EQ(page_of(path), c.page) << json::write(c.options);
    }
    // Nothing but the documents is left: the temporary HTML files are gone.
    std::vector<std::string> names;
    // Directory iteration has no defined order, so the names are sorted before the comparison.
    for (const auto& entry : stdfs::directory_iterator(dir.path())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"doc1.docx", "doc2.docx", "doc3.docx", "doc4.docx", "doc5.docx"}));
}

TEST(HtmlToWordReal, HeadingsTablesAndImagesArrive) {
    const auto pandoc = Converter::real();
    ScratchFolder dir;
    const std::string path = dir / "content.docx";
    data_of(word({{"html", kReport}, {"file_path", path}}));
    // Plain text proves that the words arrived but says nothing of structure, so the package is
    // inspected separately below for a media part, a table element and the heading style.
    const auto plain = run(std::string(kSystemPandoc) + " --from docx --to plain " + shell_quote(path));
    ASSERT_EQ(plain.status, 0) << plain.output;
    for (const char* text : {"Quarterly Report", "Revenue grew.", "Region", "Sales", "North", "1200"})
        EXPECT_NE(plain.output.find(text), std::string::npos) << text << " in " << plain.output;
    const auto parts = run_python("import zipfile\nz = zipfile.ZipFile('" + path + "')\n"
                                  "x = z.read('word/document.xml').decode()\n"
                                  "print(any(n.startswith('word/media/') for n in z.namelist()), 'w:tbl>' in x, "
                                  "'Heading1' in x)\n");
    EXPECT_EQ(parts.output, "True True True\n");
}

// The extension decides the format whatever its case, as Report.RTF shows. The page words must
// stand together in the order paper, landscape, left, right, top, bottom. In the Letter case 1in
// gives 1440, 36pt gives 36 * 20 = 720, and the two sides not given get 1440.
TEST(HtmlToWordReal, RtfCarriesThePageInItsHeader) {
    const auto pandoc = Converter::real();
    ScratchFolder dir;
    struct Case {
        std::string name;
        Json options;
        std::string header;
    } cases[] = {
        {"plain.rtf", nullptr, "\\paperw11906\\paperh16838"},
        {"Report.RTF", {{"orientation", "landscape"}, {"margins", {{"top", "2cm"}, {"right", "2cm"}, {"bottom", "2cm"}, {"left", "2cm"}}}},
         "\\paperw16838\\paperh11906\\landscape\\margl1134\\margr1134\\margt1134\\margb1134"},
        {"letter.rtf", {{"page_size", "Letter"}, {"margins", {{"left", "1in"}, {"right", "36pt"}}}},
         "\\paperw12240\\paperh15840\\margl1440\\margr720\\margt1440\\margb1440"},
    };
    for (const auto& c : cases) {
        const std::string path = dir / c.name;
        Json request = {{"html", kReport}, {"file_path", path}};
        if (!c.options.is_null()) request["options"] = c.options;
        EXPECT_EQ(data_of(word(request)), "Word document generated successfully: " + path);
        const std::string rtf = read_file(path);
        EXPECT_TRUE(rtf.starts_with("{\\rtf1")) << c.name;
        EXPECT_NE(rtf.find(c.header), std::string::npos) << c.name << ":\n" << rtf.substr(0, 400);
        EXPECT_NE(rtf.find("Quarterly Report"), std::string::npos);
    }
}

TEST(HtmlToWordReal, APathThatLooksLikeAnOptionStaysAPath) {
    const auto pandoc = Converter::real();
    ScratchFolder dir;
    const auto before = stdfs::current_path();
    // The names have to be relative to begin with a dash, since an absolute path would hide the
    // problem. The old folder is restored before the checks, which use full paths through dir.
    stdfs::current_path(dir.path());
    const Json envelope = word({{"html", "<p>dash</p>"}, {"file_path", "-o.docx"}});
    const Json rtf = word({{"html", "<p>dash</p>"}, {"file_path", "-"}});  // not the converter's standard output
    stdfs::current_path(before);
    EXPECT_EQ(data_of(envelope), "Word document generated successfully: -o.docx");
    EXPECT_EQ(page_of(dir / "-o.docx"), "pgSz w=11906 h=16838\n");
    EXPECT_EQ(data_of(rtf), "Word document generated successfully: -");
    // A name with no extension also gives a DOCX: page_of could not open it as a package
    // otherwise.
    EXPECT_EQ(page_of(dir / "-"), "pgSz w=11906 h=16838\n");
}

// A stand-in that records its arguments one a line and a copy of its input with the input's mode.
std::string recording_script(const std::string& log) {
    // The first loop truncates the log, so each call starts a new record; the second appends the
    // mode of the argument ending in .html and copies that file beside the log, because the
    // original is gone once the call returns. Exit code 7 ends the call there, so no output file
    // is needed and the tests ignore the envelope.
    return "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + log + "'\n"
           "for a in \"$@\"; do case \"$a\" in *.html) stat -c %a \"$a\" >> '" + log + "'; cp \"$a\" '" + log +
           ".html';; esac; done\n"
           "exit 7\n";
}

TEST(HtmlToWordStandIn, ArgumentsAndTheTemporaryFile) {
    ScratchFolder dir;
    const std::string log = dir / "args";
    const auto pandoc = Converter::script(recording_script(log));
    // The nested folders do not exist yet, so the call has to create them before it writes its
    // input there. Both .docx endings are dropped for the temporary name, giving a.html.
    const std::string docx = dir / "out/nested/a.docx.docx";
    word({{"html", "<p>héllo</p>"}, {"file_path", docx}});
    // Mode 600 keeps the page readable by its owner only while it lies beside the output. In the
    // expected text / binds tighter than +, so each path is joined before the strings are.
    EXPECT_EQ(read_file(log), "--from\nhtml\n--to\ndocx\n" + dir / "out/nested/a.html" + "\n--output\n" + docx + "\n600\n");
    EXPECT_EQ(read_file(log + ".html"), "<p>héllo</p>");
    EXPECT_FALSE(stdfs::exists(dir / "out/nested/a.html"));

    // Only .docx is dropped from a name, so b.rtf gives b.rtf.html. For RTF the page travels as a
    // variable on the command line, and pandoc writes header-includes only into a standalone
    // document. For DOCX no page argument is passed.
    const std::string rtf = dir / "b.rtf";
    word({{"html", "x"}, {"file_path", rtf}, {"options", {{"page_size", "A4"}, {"orientation", "landscape"},
         {"margins", {{"top", "2cm"}, {"right", "2cm"}, {"bottom", "2cm"}, {"left", "2cm"}}}}}});
    EXPECT_EQ(read_file(log), "--from\nhtml\n--to\nrtf\n--standalone\n--variable\n"
                              "header-includes=\\paperw16838\\paperh11906\\landscape\\margl1134\\margr1134\\margt1134\\margb1134\n" +
                                  dir / "b.rtf.html" + "\n--output\n" + rtf + "\n600\n");
}

TEST(HtmlToWordStandIn, AnExistingTemporaryNameIsLeftAlone) {
    ScratchFolder dir;
    const std::string log = dir / "args";
    const auto pandoc = Converter::script(recording_script(log));
    write_file(dir / "r.html", "mine");
    // The link dangles, so a check that follows links would call the name free and writing would
    // create elsewhere. With r.html and r-2.html both taken, the next candidate is r-3.html.
    stdfs::create_symlink(dir / "elsewhere", dir / "r-2.html");  // a link is taken as well, never followed
    word({{"html", "<p>new</p>"}, {"file_path", dir / "r.docx"}});
    EXPECT_EQ(read_file(dir / "r.html"), "mine");
    EXPECT_FALSE(stdfs::exists(dir / "elsewhere"));
    EXPECT_TRUE(stdfs::is_symlink(dir / "r-2.html"));
    EXPECT_EQ(read_file(log + ".html"), "<p>new</p>");
    EXPECT_FALSE(stdfs::exists(dir / "r-3.html"));  // used, then removed
    EXPECT_NE(read_file(log).find(dir / "r-3.html"), std::string::npos);
}

// Errors are compared as prefixes, so the detail after the last colon is left open where a case
// does not spell it out. Byte 377 octal is not valid UTF-8 and arrives as the replacement
// character, EF BF BD. The converter's standard output stays out of the message. The seventh
// argument, $7, is the output path.
TEST(HtmlToWordStandIn, FailureRoadsWithTheirTextsAndLogs) {
    ScratchFolder dir;
    const std::string out = dir / "f.docx";
    struct Case {
        const char* what;
        std::string script;
        std::string error;
        std::string log;  // the error line of html_to_word_service
        bool file_left;
    } cases[] = {
        {"exit code with stderr", "printf 'bad \\377 input\\n' >&2; echo ignored; exit 3\n",
         "Word generation failed: bad \xEF\xBF\xBD input\n", "error pandoc failed: bad \xEF\xBF\xBD input\n", false},
        {"killed by a signal", "kill -9 $$\n", "Word generation failed: ", "error pandoc failed: ", false},
        {"no output written", "exit 0\n",
         "Word generation failed: Failed to read the Word document: No such file or directory (os error 2)",
         "error Failed to set the page of " + out + ": Failed to read the Word document: No such file or directory (os error 2)",
         false},
        {"output not a ZIP", "echo 'not a package' > \"$7\"\n",
         "Word generation failed: Invalid Word document: ", "error Failed to set the page of " + out + ": Invalid Word document: ",
         true},
    };
    for (const auto& c : cases) {
        // Declared inside the loop so that the previous script and its folder are gone before the
        // next one is placed.
        const auto pandoc = Converter::script(c.script);
        std::error_code ec;
        // Clears what an earlier case may have left, so that file_left describes this case alone.
        stdfs::remove(out, ec);
        LogCapture capture;
        const std::string error = error_of(word({{"html", "<p/>"}, {"file_path", out}}));
        EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.what << ": " << error;
        const auto lines = capture.texts("html_to_word_service");
        // Fatal on purpose: the lines below index into the vector.
        ASSERT_EQ(lines.size(), 3u) << c.what;
        EXPECT_EQ(lines[0], "info Converting HTML to Word: " + out);
        EXPECT_EQ(lines[1], "info Looking for pandoc at: " + (bin_folder() / "pandoc").string());
        EXPECT_EQ(lines[2].substr(0, c.log.size()), c.log) << c.what;
        EXPECT_EQ(capture.texts("bundled_binaries"),
                  std::vector<std::string>{"info Found pandoc in portable location: " + (bin_folder() / "pandoc").string()});
        EXPECT_EQ(stdfs::exists(out), c.file_left) << c.what;
        EXPECT_FALSE(stdfs::exists(dir / "f.html")) << c.what;
    }
}

// The lookup has three outcomes: a path in the resource folder that fails to start, a converter
// found there, and no resource folder to ask. The last one is reported as a rejection and not as a
// failed conversion.
TEST(HtmlToWordLookup, ResourceFolderThenNothing) {
    ScratchFolder dir;
    const auto none = Converter::none();  // an empty bin folder beside the program
    // The resource folder is the executable's folder: no converter there either.
    EXPECT_EQ(error_of(word({{"html", "x"}, {"file_path", dir / "n.docx"}})),
              "Failed to execute pandoc: No such file or directory (os error 2)");
    EXPECT_FALSE(stdfs::exists(dir / "n.html"));

    auto app = std::make_shared<ResourceApp>();
    app->folder = dir / "resources";
    // The text on standard error shows which converter ran, since the bin folder beside the
    // program is still empty.
    write_file(dir / "resources/bin/pandoc", "#!/bin/sh\necho 'from resources' >&2\nexit 1\n");
    ::chmod((dir / "resources/bin/pandoc").c_str(), 0755);
    EXPECT_EQ(error_of(word({{"html", "x"}, {"file_path", dir / "r.docx"}}, app)), "Word generation failed: from resources\n");

    app->folder.reset();
    app->failure = "no executable path";
    EXPECT_EQ(error_of(word({{"html", "x"}, {"file_path", dir / "z/r.docx"}}, app)),
              "rejected: pandoc not found. Error: no executable path");
    EXPECT_TRUE(stdfs::is_directory(dir / "z"));  // the folder comes first
}

TEST(HtmlToWordChecks, PageFaultsComeBeforeTheFileSystem) {
    ScratchFolder dir;
    // Exits without a word on standard error, so a page that passes the checks gives exactly "Word
    // generation failed: " with nothing after it. That is how the accepted cases are told from the
    // refused ones.
    const auto pandoc = Converter::script("exit 9\n");
    // The common tail of the margin errors, starting with the quote that closes the refused value.
    const std::string invalid = "': use a length such as '20mm', '2cm', '0.5in' or '36pt'";
    // Names and units are case-sensitive and exponents are refused. With two bad margins the first
    // in the order top, right, left is reported. A5 is 8391 wide: twice 7.5cm is 2 * 4252 = 8504
    // and leaves nothing, while twice 7.4cm is 2 * 4195 = 8390 and just fits. In landscape 8391
    // becomes the height, so top and bottom hit the same limit. The huge inch values exceed 32
    // bits and must still count as too large.
    struct Case {
        Json options;
        std::string error;
    } cases[] = {
        {{{"page_size", "a4"}}, "Unsupported page_size 'a4': use one of A3, A4, A5, B5, Letter, Legal, Tabloid, Executive"},
        {{{"orientation", "Landscape"}}, "Unsupported orientation 'Landscape': use 'portrait' or 'landscape'"},
        {{{"margins", {{"top", "20MM"}, {"left", "x"}}}}, "Invalid margin '20MM" + invalid},
        {{{"margins", {{"right", "1e3mm"}, {"left", "y"}}}}, "Invalid margin '1e3mm" + invalid},
        {{{"page_size", "A5"}, {"margins", {{"left", "7.5cm"}, {"right", "7.5cm"}}}}, "The margins leave no room for text on this page"},
        {{{"page_size", "A5"}, {"orientation", "landscape"}, {"margins", {{"top", "7.5cm"}, {"bottom", "7.5cm"}}}},
         "The margins leave no room for text on this page"},
        {{{"margins", {{"top", "9999999999in"}, {"bottom", "9999999999in"}}}}, "The margins leave no room for text on this page"},
        {{{"margins", Json::object()}, {"page_size", "A5"}, {"orientation", "landscape"}}, "Word generation failed: "},
        {{{"page_size", "A5"}, {"margins", {{"left", "7.4cm"}, {"right", "7.4cm"}}}}, "Word generation failed: "},
    };
    for (const auto& c : cases) {
        LogCapture capture;
        const std::string error = error_of(word({{"html", "x"}, {"file_path", dir / "new/p.docx"}, {"options", c.options}}));
        EXPECT_EQ(error, c.error) << json::write(c.options);
        // A refused page must leave no trace: the output folder is not created, and the service
        // logs one line where a run that reaches the converter and fails logs three.
        if (!c.error.starts_with("Word generation failed")) {
            EXPECT_FALSE(stdfs::exists(dir / "new")) << json::write(c.options);
            EXPECT_EQ(capture.texts("html_to_word_service").size(), 1u);
        }
        std::error_code ec;
        // An accepted page creates the folder, so it is removed to keep the next check for its
        // absence meaningful.
        stdfs::remove_all(dir / "new", ec);
    }
}

TEST(HtmlToWordChecks, FolderFailureAndArgumentRejections) {
    ScratchFolder dir;
    const auto pandoc = Converter::script("exit 9\n");
    write_file(dir / "plain", "a file");
    LogCapture capture;
    // A regular file stands where a parent folder is needed, which gives error 20. The caller's
    // text and the log line differ in wording, so both are pinned.
    EXPECT_EQ(error_of(word({{"html", "x"}, {"file_path", dir / "plain/sub/p.docx"}})),
              "Failed to create directory: Not a directory (os error 20)");
    EXPECT_EQ(capture.texts("html_to_word_service").back(), "error Failed to create parent directory: Not a directory (os error 20)");

    // Requests of the wrong shape are turned away while the arguments are read, so the relative
    // x.docx is not written into the working directory.
    EXPECT_EQ(error_of(word({{"file_path", "x.docx"}})),
              "rejected: invalid args `request` for command `html_to_word`: missing field `html`");
    // Only the name of the expected type is checked, which shows at what level the reading failed:
    // a number for margins names WordMargins, a string for the whole options names WordOptions.
    const std::string bad = error_of(word({{"html", "x"}, {"file_path", "x.docx"}, {"options", {{"margins", 5}}}}));
    EXPECT_NE(bad.find("struct WordMargins"), std::string::npos) << bad;
    const std::string not_record = error_of(word({{"html", "x"}, {"file_path", "x.docx"}, {"options", "A4"}}));
    EXPECT_NE(not_record.find("struct WordOptions"), std::string::npos) << not_record;
}

}  // namespace
}  // namespace tamrik
