// The Word page set-up: the section-properties edit of the main document part as a table of texts, and
// the package rewrite over packages built and read back by Python's zipfile.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "documents/word/word_page_setup.hpp"
#include "support/archive_fixture.hpp"
#include "support/child_process.hpp"

namespace tamrik::word_page_setup {
namespace {

using namespace testing;

// The paper is given as width, height, landscape flag and optional margins. The 1134 twips used
// for the margins are 20 mm.
const WordPageSetup kA4{11906, 16838, false, std::nullopt};
// Width and height arrive already swapped here: the flag adds the orient attribute and does not
// turn the numbers.
const WordPageSetup kA4Landscape{16838, 11906, true, std::nullopt};
const WordPageSetup kA4Margins{11906, 16838, false, WordMarginsTwips{1134, 1134, 1134, 1134}};
const std::string kA4Size = R"(<w:pgSz w:w="11906" w:h="16838"/>)";
// Header and footer distance and the gutter are fixed values that do not depend on the four
// margins.
const std::string kA4Mar =
    R"(<w:pgMar w:top="1134" w:right="1134" w:bottom="1134" w:left="1134" w:header="708" w:footer="708" w:gutter="0"/>)";

TEST(PageElements, PaperOrientationAndMargins) {
    EXPECT_EQ(page_elements(kA4), kA4Size);
    EXPECT_EQ(page_elements(kA4Landscape), R"(<w:pgSz w:w="16838" w:h="11906" w:orient="landscape"/>)");
    EXPECT_EQ(page_elements(kA4Margins), kA4Size + kA4Mar);
    // Four different margins make a mix-up of sides visible, which the equal ones above would
    // hide. The order is top, right, bottom, left.
    EXPECT_EQ(page_elements({12240, 15840, false, WordMarginsTwips{1, 2, 3, 4}}),
              R"(<w:pgSz w:w="12240" w:h="15840"/><w:pgMar w:top="1" w:right="2" w:bottom="3" w:left="4" w:header="708" w:footer="708" w:gutter="0"/>)");
}

TEST(DocumentEdit, SectionPropertiesInEveryShape) {
    // Both old elements stand here together. The first case sets paper without margins and still
    // expects the old w:pgMar to go, so a set-up without margins leaves none in the section.
    const std::string letter =
        R"(<w:pgSz w:w="12240" w:h="15840"/><w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440" w:header="720" w:footer="720" w:gutter="0"/>)";
    struct Case {
        const char* what;
        std::string xml;
        WordPageSetup setup;
        std::string expected;
    } cases[] = {
        {"old paper and margins go, later children stay after",
         "<w:body><w:p/><w:sectPr>" + letter + R"(<w:cols w:space="720"/></w:sectPr></w:body>)", kA4,
         "<w:body><w:p/><w:sectPr>" + kA4Size + R"(<w:cols w:space="720"/></w:sectPr></w:body>)"},
        {"margins before the later children",
         "<w:body><w:sectPr>" + letter + R"(<w:cols w:space="720"/><w:docGrid w:linePitch="360"/></w:sectPr></w:body>)",
         kA4Margins,
         "<w:body><w:sectPr>" + kA4Size + kA4Mar + R"(<w:cols w:space="720"/><w:docGrid w:linePitch="360"/></w:sectPr></w:body>)"},
        {"only references: appended before the closing tag",
         R"(<w:body><w:sectPr w:rsidR="00AB"><w:headerReference w:type="default" r:id="rId8"/></w:sectPr></w:body>)",
         kA4Landscape,
         R"(<w:body><w:sectPr w:rsidR="00AB"><w:headerReference w:type="default" r:id="rId8"/><w:pgSz w:w="16838" w:h="11906" w:orient="landscape"/></w:sectPr></w:body>)"},
        {"self-closing with attributes and space",
         R"(<w:body><w:p/><w:sectPr w:rsidR="00A1"  /></w:body>)", kA4,
         R"(<w:body><w:p/><w:sectPr w:rsidR="00A1">)" + kA4Size + "</w:sectPr></w:body>"},
        {"self-closing bare", "<w:body><w:sectPr/></w:body>", kA4Margins,
         "<w:body><w:sectPr>" + kA4Size + kA4Mar + "</w:sectPr></w:body>"},
        {"none: a new one before the body's end", "<w:document><w:body><w:p/></w:body></w:document>", kA4,
         "<w:document><w:body><w:p/><w:sectPr>" + kA4Size + "</w:sectPr></w:body></w:document>"},
        {"none and no body end: unchanged", "<w:document><w:p/></w:document>", kA4, "<w:document><w:p/></w:document>"},
        {"start tag without a closing tag: unchanged", "<w:body><w:sectPr><w:pgSz w:w=\"1\"/></w:body>", kA4,
         "<w:body><w:sectPr><w:pgSz w:w=\"1\"/></w:body>"},
        {"two sections: only the last",
         R"(<w:body><w:p><w:pPr><w:sectPr><w:pgSz w:w="1" w:h="2"/></w:sectPr></w:pPr></w:p><w:sectPr><w:pgSz w:w="3" w:h="4"/></w:sectPr></w:body>)",
         kA4,
         R"(<w:body><w:p><w:pPr><w:sectPr><w:pgSz w:w="1" w:h="2"/></w:sectPr></w:pPr></w:p><w:sectPr>)" + kA4Size +
             "</w:sectPr></w:body>"},
        {"a change record is no section start",
         "<w:body><w:sectPr><w:cols/><w:sectPrChange w:id=\"1\"><w:sectPr/></w:sectPrChange></w:sectPr></w:body>", kA4,
         // the last start tag is the inner self-closing one
         "<w:body><w:sectPr><w:cols/><w:sectPrChange w:id=\"1\"><w:sectPr>" + kA4Size +
             "</w:sectPr></w:sectPrChange></w:sectPr></w:body>"},
        {"paper element that is not self-closing stays; lookalike names stay",
         R"(<w:body><w:sectPr><w:pgSz w:w="1"></w:pgSz><w:pgSzX/><w:pgMar w:top="5"/><w:titlePg/></w:sectPr></w:body>)",
         kA4,
         R"(<w:body><w:sectPr><w:pgSz w:w="1"></w:pgSz><w:pgSzX/>)" + kA4Size + "<w:titlePg/></w:sectPr></w:body>"},
        {"later children found by word boundary only",
         "<w:body><w:sectPr><w:colsX/><w:bidi/></w:sectPr></w:body>", kA4,
         "<w:body><w:sectPr><w:colsX/>" + kA4Size + "<w:bidi/></w:sectPr></w:body>"},
        {"line breaks inside tags",
         "<w:body><w:sectPr\n w:rsidR=\"1\"><w:pgSz\n w:w=\"5\"\n/></w:sectPr></w:body>", kA4,
         "<w:body><w:sectPr\n w:rsidR=\"1\">" + kA4Size + "</w:sectPr></w:body>"},
        {"sectPr text in an attribute value is not a second start",
         R"(<w:body><w:sectPr w:x="<w:sectPr"><w:cols/></w:sectPr></w:body>)", kA4,
         R"(<w:body><w:sectPr w:x="<w:sectPr">)" + kA4Size + "<w:cols/></w:sectPr></w:body>"},
    };
    // Whole texts are compared, so bytes outside the edited section must come back untouched. The
    // edit works on the last section start tag: it drops self-closing paper and margin elements,
    // then puts the new ones before the first later child such as w:cols, w:titlePg or w:bidi, or
    // before the closing tag if there is none. Without a usable place the input is returned as it
    // was.
    for (const auto& c : cases) EXPECT_EQ(edit_document_xml(c.xml, c.setup), c.expected) << c.what;
}

// Builds a package with Python's zipfile from (name, content, date_time) triples written as Python.
void build_package(const std::string& path, const std::string& entries_python) {
    // The path and the entries are pasted into Python source, so the path must hold no quote or
    // backslash. Entries are stored uncompressed (method 0), which lets a later reading of method
    // 8 prove that they were written anew.
    const auto ran = run_python("import zipfile\n"
                                "z = zipfile.ZipFile('" + path + "', 'w')\n"
                                "for name, data, when in " + entries_python + ":\n"
                                "    info = zipfile.ZipInfo(name, when)\n"
                                "    info.compress_type = zipfile.ZIP_STORED\n"
                                "    z.writestr(info, data)\n"
                                "z.close()\n");
    // In a helper this ends only the helper, not the calling test, but the test still counts as
    // failed.
    ASSERT_EQ(ran.status, 0) << ran.output;
}

// What Python's zipfile reads back: one line per entry "name|date_time|method|mode", then the main part.
std::string read_package(const std::string& path) {
    // testzip reads every entry and checks its CRC, so a damaged package ends the script with a
    // non-zero status. The upper 16 bits of external_attr hold the Unix mode.
    const auto ran = run_python("import zipfile\n"
                                "z = zipfile.ZipFile('" + path + "')\n"
                                "assert z.testzip() is None\n"
                                "for i in z.infolist():\n"
                                "    print(i.filename, i.date_time, i.compress_type, oct(i.external_attr >> 16), sep='|')\n"
                                "if 'word/document.xml' in z.namelist(): print(z.read('word/document.xml').decode())\n");
    // ASSERT cannot be used in a function that returns a value, so a failed script is recorded
    // here and its output is still returned for comparison.
    EXPECT_EQ(ran.status, 0) << ran.output;
    return ran.output;
}

TEST(PackageRewrite, EntriesKeepNameOrderTimeAndLoseFolders) {
    ScratchFolder dir;
    const std::string doc = dir / "a.docx";
    // One folder entry ends in a slash and the other, after both levels of escaping, in a
    // backslash; both must vanish. The seconds are all even because ZIP times count in steps of
    // two, so an odd one could not be read back.
    build_package(doc,
                  "[('[Content_Types].xml', '<Types/>', (2021, 3, 4, 5, 6, 8)),"
                  " ('word/', '', (2021, 1, 1, 0, 0, 0)),"
                  " ('word/document.xml', '<w:document><w:body><w:p/><w:sectPr><w:cols/></w:sectPr></w:body></w:document>',"
                  "  (2022, 12, 31, 23, 59, 58)),"
                  " ('word\\\\media\\\\', '', (2021, 1, 1, 0, 0, 0)),"
                  " ('word/media/image1.png', b'\\x89PNG' + bytes(range(256)) * 40, (2023, 7, 1, 12, 30, 0))]");
    // The call returns an error on failure and nothing on success, hence ASSERT_FALSE for the good
    // case.
    ASSERT_FALSE(set_docx_page(doc, kA4Margins));
    // The main part is printed after the entry lines, and print adds the final line break. The new
    // elements land before w:cols, the section's only child.
    EXPECT_EQ(read_package(doc),
              "[Content_Types].xml|(2021, 3, 4, 5, 6, 8)|8|0o100644\n"
              "word/document.xml|(2022, 12, 31, 23, 59, 58)|8|0o100644\n"
              "word/media/image1.png|(2023, 7, 1, 12, 30, 0)|8|0o100644\n"
              "<w:document><w:body><w:p/><w:sectPr>" + kA4Size + kA4Mar + "<w:cols/></w:sectPr></w:body></w:document>\n");
}

TEST(PackageRewrite, InvalidTimesBecome1980AndAPackageWithoutTheMainPartSucceeds) {
    ScratchFolder dir;
    const std::string doc = dir / "t.docx";
    build_package(doc, "[('a.txt', 'x', (2020, 1, 1, 0, 0, 0)), ('b.txt', 'y', (2020, 1, 1, 0, 0, 0))]");
    // Patch the central directory's time and date fields of the second entry: month 13, hour 25.
    std::string bytes = read_file(doc);
    // The last central header belongs to b.txt, the second entry. Searching from the end keeps
    // a.txt as the unpatched control.
    const std::size_t central = bytes.rfind(std::string("PK\x01\x02", 4));
    ASSERT_NE(central, std::string::npos);
    // DOS time keeps the hour from bit 11 up; DOS date keeps years since 1980 from bit 9 and the
    // month from bit 5. This gives 0xC800 for hour 25 and 0x51A1 for day 1 of month 13 in 2020.
    const std::uint16_t bad_time = 25 << 11, bad_date = (40 << 9) | (13 << 5) | 1;
    // In a central header the time lies at offset 12 and the date at 14, low byte first. The local
    // header keeps its valid 2020 date, so the 1980 expected below shows that the central one is
    // used.
    bytes[central + 12] = static_cast<char>(bad_time & 0xFF);
    bytes[central + 13] = static_cast<char>(bad_time >> 8);
    bytes[central + 14] = static_cast<char>(bad_date & 0xFF);
    bytes[central + 15] = static_cast<char>(bad_date >> 8);
    write_file(doc, bytes);
    ASSERT_FALSE(set_docx_page(doc, kA4));
    // No main part is present, so the edit has nothing to change, yet the package is still
    // rewritten: both entries now have method 8.
    EXPECT_EQ(read_package(doc), "a.txt|(2020, 1, 1, 0, 0, 0)|8|0o100644\nb.txt|(1980, 1, 1, 0, 0, 0)|8|0o100644\n");
}

TEST(PackageRewrite, FailuresLeaveTheFileAsItWas) {
    ScratchFolder dir;
    struct Case {
        const char* what;
        std::string entries;
        // The opening tag in the second case is 8 bytes long, which puts its bad byte at index 8,
        // as the expected message says.
        std::string bytes;  // used in place of a package when set
        std::string error_start;
    } cases[] = {
        {"not a ZIP archive", "", "just text, not a package", "Invalid Word document: "},
        {"main part not UTF-8", "[('word/document.xml', b'<w:body>\\xff</w:body>', (2020, 1, 1, 0, 0, 0))]", "",
         "invalid utf-8 sequence of 1 bytes from index 8"},
        {"a name twice", "[('a.xml', 'x', (2020, 1, 1, 0, 0, 0)), ('a.xml', 'y', (2020, 1, 1, 0, 0, 0))]", "",
         "Duplicate filename: a.xml"},
    };
    for (const auto& c : cases) {
        const std::string doc = dir / "f.docx";
        if (c.bytes.empty()) {
            // zipfile warns when a name is added twice; the filter keeps that warning out of the
            // run. The entry is written all the same, giving a package that Python builds but the
            // rewrite must refuse.
            const auto ran = run_python("import zipfile, warnings\nwarnings.simplefilter('ignore')\n"
                                        "z = zipfile.ZipFile('" + doc + "', 'w')\n"
                                        "for name, data, when in " + c.entries + ":\n"
                                        "    z.writestr(zipfile.ZipInfo(name, when), data)\n"
                                        "z.close()\n");
            ASSERT_EQ(ran.status, 0) << ran.output;
        } else {
            write_file(doc, c.bytes);
        }
        // Taken after the file is built and before the call, so that it is the exact state a
        // failure has to preserve.
        const std::string before = read_file(doc);
        const auto failed = set_docx_page(doc, kA4);
        ASSERT_TRUE(failed) << c.what;
        // Only the start is compared, as the rest of the archive error is left open. The assertion
        // above makes sure there is an error to read.
        EXPECT_EQ(failed->text.substr(0, c.error_start.size()), c.error_start) << c.what << ": " << failed->text;
        EXPECT_EQ(read_file(doc), before) << c.what;
        // The name with .part added is where an unfinished package would be left behind.
        EXPECT_FALSE(std::filesystem::exists(doc + ".part")) << c.what;
    }
    // A missing file and a folder both fail at the reading step, and the message carries the
    // system's own text and number.
    const auto missing = set_docx_page(dir / "missing.docx", kA4);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->text, "Failed to read the Word document: No such file or directory (os error 2)");
    const auto folder = set_docx_page(dir.path().string(), kA4);
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->text, "Failed to read the Word document: Is a directory (os error 21)");
}

TEST(PackageRewrite, AWriteThatCannotHappenLeavesTheDocumentByteForByte) {
    // A read-only folder: the new package cannot be placed beside the document. Run without root's
    // rights, which would ignore the folder's mode.
    ScratchFolder dir;
    const std::string folder = dir / "ro";
    std::filesystem::create_directory(folder);
    const std::string doc = folder + "/r.docx";
    // The package must be built before the folder loses its write permission. The document stays
    // readable to others and the folder can still be entered, so the call gets past reading and
    // fails on the write.
    build_package(doc, "[('word/document.xml', '<w:body></w:body>', (2020, 1, 1, 0, 0, 0))]");
    ::chmod(doc.c_str(), 0644);
    ::chmod(folder.c_str(), 0555);
    const std::string before = read_file(doc);
    // The lambda turns its outcome into text to hand it back. Success gets a text of its own, so
    // it cannot be mistaken for an error message.
    const auto text = run_as_nobody([&] {
        const auto failed = set_docx_page(doc, kA4);
        return failed ? failed->text : std::string("<success>");
    });
    // Without a value the run under the other user gave no answer, and the comparison below would
    // have nothing to read.
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "Failed to write the Word document: Permission denied (os error 13)");
    EXPECT_EQ(read_file(doc), before);
    EXPECT_FALSE(std::filesystem::exists(doc + ".part"));
}

TEST(PackageRewrite, KeepsTheDocumentsPermissions) {
    ScratchFolder dir;
    const std::string doc = dir / "p.docx";
    build_package(doc, "[('word/document.xml', '<w:body></w:body>', (2020, 1, 1, 0, 0, 0))]");
    ::chmod(doc.c_str(), 0640);
    // The mode 0640 differs from the 0644 that a new file gets under the common umask 022, so a
    // replacement that forgot to carry the mode over would show.
    ASSERT_FALSE(set_docx_page(doc, kA4));
    struct stat status {};
    ASSERT_EQ(::stat(doc.c_str(), &status), 0);
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(status.st_mode & 07777, 0640u);
}

}  // namespace
}  // namespace tamrik::word_page_setup
