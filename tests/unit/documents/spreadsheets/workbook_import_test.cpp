// file_import of workbooks through the real dispatcher: workbooks nobody here wrote (readxl's sample files,
// .xls files of LibreOffice and Gnumeric) compared with what openpyxl and xlrd read from them; one workbook
// written as .xlsx, .ods, .xls and .xlsb giving the same records; records of other writers; sheet choice and
// the format found by extension; damaged, hostile and expanding workbooks, records past the largest answer
// and far corners of a sheet under a memory limit.
#include <filesystem>
#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/bundle_fixture.hpp"
#include "support/file_fixtures.hpp"
#include "support/limited_child.hpp"
#include "support/run_program.hpp"
#include "support/support_file.hpp"

namespace tamrik {
namespace {

using namespace testing;

const std::string kOracle = support_file("workbook_oracle.py");
const std::string kFixtures = support_file("workbook_fixtures.py");

Json import(const Json& request) { return call("file_import", Json{{"request", request}}); }

// `whole`: an .xlsx loaded whole by openpyxl, as a cell given twice must be read (see the oracle).
Json oracle(const std::string& path, const std::string& sheet, bool whole = false) {
    std::vector<std::string> argv = {"/usr/bin/python3", kOracle, path, sheet};
    if (whole) argv.push_back("whole");
    const auto run = run_program(argv);
    EXPECT_EQ(run.status, 0) << run.err;
    return run.status == 0 ? parse(run.out) : Json();
}

// The UTF-16 name of a compound file's directory entry written in capitals (the entry's name length stays).
std::string with_stream_name(std::string file, const std::string& from, const std::string& to) {
    auto utf16 = [](const std::string& ascii) {
        std::string out;
        for (char c : ascii) out += std::string{c, '\0'};
        return out;
    };
    const auto at = file.find(utf16(from));
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) file.replace(at, from.size() * 2, utf16(to));
    return file;
}

// The reply of file_import of `path` in a command runner held to an address space of `memory_bytes`.
Json import_limited(const std::string& path, std::size_t memory_bytes, unsigned deadline_seconds = 60) {
    Limits limits;
    limits.memory_bytes = memory_bytes;
    limits.deadline_seconds = deadline_seconds;
    const auto run = run_command_limited(limits, "file_import", json::write(Json{{"request", {{"file_path", path}}}}));
    EXPECT_TRUE(run.exited) << path << ": the runner did not finish (signal " << run.signal << ")";
    return run.exited ? parse(first_line(run.out)) : Json{{"error", "the runner did not finish"}};
}

void write_fixtures(const ScratchFolder& folder, const char* mode = nullptr) {
    std::vector<std::string> argv = {"/usr/bin/python3", kFixtures, folder / ""};
    if (mode) argv.push_back(mode);
    const auto run = run_program(argv);
    ASSERT_EQ(run.status, 0) << run.err;
}

// Every sheet of each sample workbook, against openpyxl (.xlsx) or xlrd (.xls) reading the same file.
TEST(WorkbookImport, SampleWorkbooksMatchIndependentReaders) {
    const auto folder = env_path("TAMRIK_TEST_DATA") / "spreadsheets" / "readxl";
    int compared = 0;
    for (const char* name : {"clippy", "datasets", "deaths", "geometry", "type-me"}) {
        for (const char* extension : {".xlsx", ".xls"}) {
            const std::string path = (folder / (std::string(name) + extension)).string();
            const Json first = data_of(import({{"file_path", path}}));
            ASSERT_TRUE(first.is_object()) << path;
            for (const auto& sheet : first["sheets"]) {
                const Json ours = data_of(import({{"file_path", path}, {"sheet", sheet}}));
                const Json theirs = oracle(path, sheet.get<std::string>());
                EXPECT_EQ(ours, theirs) << path << " sheet " << sheet;
                ++compared;
            }
        }
    }
    EXPECT_EQ(compared, 26);  // every sheet of the ten files was read by both
}

// The .xls and .xlsx of each data set hold the same sheets: both readers agree with each other too.
TEST(WorkbookImport, XlsAndXlsxOfOneDataSetAgree) {
    const auto folder = env_path("TAMRIK_TEST_DATA") / "spreadsheets" / "readxl";
    for (const char* name : {"datasets", "deaths", "geometry", "type-me"}) {
        const std::string base = (folder / name).string();
        const Json xlsx = data_of(import({{"file_path", base + ".xlsx"}}));
        const Json xls = data_of(import({{"file_path", base + ".xls"}}));
        EXPECT_EQ(xlsx, xls) << name;
    }
}

// .xls files that LibreOffice and Gnumeric wrote (tests/data/spreadsheets/other-writers/README.md): a sheet
// holding an embedded chart (the chart's cached values in a BOF .. EOF block of its own inside the sheet), a
// chart sheet, Excel 95 workbooks in code pages 1252 and 1251. Sheet by sheet against xlrd, which leaves
// chart sheets out of its list of sheets; the same files with their workbook stream named in capitals; and
// the example workbook that Debian's python3-xlrd ships, written by Excel.
TEST(WorkbookImport, XlsOfOtherWritersMatchXlrd) {
    const auto folder = env_path("TAMRIK_TEST_DATA") / "spreadsheets" / "other-writers";
    ScratchFolder scratch;
    struct Case {
        std::string path;
        std::vector<std::string> chart_sheets;  // listed by us as empty sheets, not by xlrd
    } cases[] = {
        {folder / "charts.xls", {}},
        {folder / "chart-sheet.xls", {"Chart1"}},
        {folder / "excel95.xls", {}},
        {folder / "excel95-cyrillic.xls", {}},
        {scratch.write("capitals.xls", with_stream_name(read_bytes(folder / "charts.xls"), "Workbook", "WORKBOOK")), {}},
        {scratch.write("capitals95.xls", with_stream_name(read_bytes(folder / "excel95.xls"), "Book", "BOOK")), {}},
        {"/usr/share/doc/python3-xlrd/examples/namesdemo.xls", {}},
    };
    for (const auto& c : cases) {
        const Json first = data_of(import({{"file_path", c.path}}));
        ASSERT_TRUE(first.is_object()) << c.path;
        for (const auto& sheet : first["sheets"]) {
            const Json ours = data_of(import({{"file_path", c.path}, {"sheet", sheet}}));
            if (std::find(c.chart_sheets.begin(), c.chart_sheets.end(), sheet) != c.chart_sheets.end()) {
                EXPECT_EQ(ours["columns"], Json::array()) << c.path;
                EXPECT_EQ(ours["rows"], Json::array()) << c.path;
                continue;
            }
            Json theirs = oracle(c.path, sheet.get<std::string>());
            for (const std::string& chart : c.chart_sheets) {
                auto& names = theirs["sheets"];
                EXPECT_EQ(std::count(names.begin(), names.end(), chart), 0);
                names.insert(names.begin() + static_cast<std::ptrdiff_t>(std::find(ours["sheets"].begin(), ours["sheets"].end(), chart) - ours["sheets"].begin()), chart);
            }
            EXPECT_EQ(ours, theirs) << c.path << " sheet " << sheet;
        }
    }
    // What the comparison rests on, seen directly: the chart's numbers stay out of "Sales", whose header and
    // its four rows are whole, and the sheet after it is read; the code pages give their letters.
    const Json sales = data_of(import({{"file_path", folder / "charts.xls"}}));
    EXPECT_EQ(sales["columns"], parse(R"(["Month","Units","Price","Note","Total"])"));
    EXPECT_EQ(sales["rows"].size(), 4u);
    EXPECT_EQ(sales["rows"][1]["Note"], "été");
    EXPECT_EQ(data_of(import({{"file_path", folder / "charts.xls"}, {"sheet", "After"}}))["rows"],
              parse(R"([{"Key":"a","Value":1.0},{"Key":"b","Value":2.0}])"));
    const Json old = data_of(import({{"file_path", folder / "excel95.xls"}}));
    EXPECT_EQ(old["rows"][0]["Remark"], "très bien – 5 €");
    EXPECT_EQ(old["rows"][0]["Born"], "1970-05-17");
    EXPECT_EQ(old["sheets"], parse(R"(["Café","Zweite Tabelle"])"));
    const Json cyrillic = data_of(import({{"file_path", folder / "excel95-cyrillic.xls"}}));
    EXPECT_EQ(cyrillic["sheets"], parse(R"(["Лист1"])"));
    EXPECT_EQ(cyrillic["rows"][0]["Город"], "Москва");
}

// Records that writers other than Excel put in BIFF8 sheets: formulas in Excel 4's record (0x0406), with a
// number and with a text result; a LABEL whose text goes on in a CONTINUE record; a shared string whose
// record ends in the middle of a two-byte character (the character starts again after the CONTINUE's
// options byte); an embedded chart as Excel writes it, whose cached series values (NUMBER and LABEL records in
// the chart's BOF .. EOF block) are not the sheet's cells, with a row of the sheet after the chart's EOF. xlrd
// reads the same, but for the LABEL, whose text it cuts at the end of its record.
TEST(WorkbookImport, RecordsOfOtherWriters) {
    ScratchFolder folder;
    write_fixtures(folder, "records");
    std::string label;
    for (int i = 0; i < 10; ++i) label += "Ärger ";
    const Json expected = parse(R"({"columns":["Name","Value"],"rows":[
        {"Name":"ΩmegaΩmegaΩmega","Value":null},
        {"Name":"six times seven","Value":42.0},
        {"Name":"text","Value":"old formula"},
        {"Name":"after the chart","Value":7.0}],"sheets":["S"]})");
    Json with_label = expected;
    with_label["rows"][0]["Value"] = label;
    EXPECT_EQ(data_of(import({{"file_path", folder / "records.xls"}})), with_label);
    Json theirs = oracle(folder / "records.xls", "S");
    EXPECT_EQ(theirs["rows"][0]["Value"], label.substr(0, 20 + 4));  // 20 characters, four of them two bytes in UTF-8
    theirs["rows"][0]["Value"] = label;
    EXPECT_EQ(theirs, with_label);
}

// Texts one character short of the count their record gives: a date format (FORMAT) in BIFF8, in two-byte and
// in one-byte characters, and in BIFF5; a sheet name (BOUNDSHEET). They are read as far as they go, as xlrd
// reads them, and the workbook opens with its cells. A cell's text cut so (LABEL) is still refused.
TEST(WorkbookImport, XlsTextsCutShortOutsideTheCells) {
    ScratchFolder folder;
    write_fixtures(folder, "cut-texts");
    const Json date = parse(R"({"columns":["When"],"rows":[{"When":"2024-01-15"}],"sheets":["S"]})");
    Json short_name = date;
    short_name["sheets"] = parse(R"(["Shee"])");
    const struct {
        const char* name;
        Json data;
    } cases[] = {{"format-wide.xls", date}, {"format-narrow.xls", date}, {"format-biff5.xls", date}, {"name.xls", short_name}};
    for (const auto& c : cases) {
        EXPECT_EQ(data_of(import({{"file_path", folder / c.name}})), c.data) << c.name;
        EXPECT_EQ(oracle(folder / c.name, ""), c.data) << c.name;
    }
    EXPECT_EQ(error_of(import({{"file_path", folder / "label.xls"}})), "Could not read sheet 'S': a text runs past the end of its record");
}

// Shared and inline strings in the escapes of the OOXML string type, decoded as the spreadsheet that wrote
// them shows them: _x000D_ a carriage return, _x005F_ the underscore that keeps the next _x000D_ literal,
// escapes in rich-text runs, a surrogate pair in two escapes, lower-case digits; look-alikes left as they are;
// a phonetic run left out. An inline-string cell with a cached <v> is its inline string alone. openpyxl,
// which decodes no escape but _x005F_, reads the rows without escapes the same.
TEST(WorkbookImport, XlsxStringsAsTheStringTypeWritesThem) {
    ScratchFolder folder;
    write_fixtures(folder, "strings");
    const Json ours = data_of(import({{"file_path", folder / "strings.xlsx"}}));
    Json expected = parse(R"({"columns":["Text"],"rows":[],"sheets":["S"]})");
    for (const char* text : {"ABC\r\nDEF", "_x000D_", "tab\tend", "😀 and é", "_x00G0_ _x12_ x000D_ _x000D",
                             "漢字!", "1.", "line\ntwo"})
        expected["rows"].push_back(Json{{"Text", text}});
    EXPECT_EQ(ours, expected);
    const Json theirs = oracle(folder / "strings.xlsx", "S");
    for (std::size_t row : {1, 4, 6}) EXPECT_EQ(theirs["rows"][row], expected["rows"][row]) << row;
}

const char* kSameRecords = R"({"columns":["Name","When","Span","Count","Flag","Check"],"rows":[
    {"Name":"Ann","When":"2024-01-15","Span":"36:00:00","Count":30.0,"Flag":true,"Check":"#DIV/0!"},
    {"Name":"Bob","When":"2024-01-15T12:00:00","Span":"12:00:00","Count":42.0,"Flag":false,"Check":"#N/A"},
    {"Name":"Cid","When":"1900-02-28","Span":null,"Count":null,"Flag":null,"Check":null},
    {"Name":"Dee","When":"1900-02-28","Span":null,"Count":null,"Flag":null,"Check":null},
    {"Name":"Eve","When":"1900-03-01","Span":null,"Count":"Hi","Flag":null,"Check":null}],
    "sheets":["Résumé 2024","Hidden one","Last"]})";

// One workbook in the four formats: range from C3, date and duration formats (built-in and custom), the 59/60
// serials, shared, inline (rich-text runs) and phonetic strings, error cells, formulas with cached number and
// text values, a merged cell, a comment, repeated empty rows and columns (.ods), a hidden sheet.
TEST(WorkbookImport, SameRecordsFromEveryFormat) {
    ScratchFolder folder;
    write_fixtures(folder);
    Json expected = parse(kSameRecords);
    for (const char* name : {"same.xlsx", "same.ods", "same.xlsb"}) EXPECT_EQ(data_of(import({{"file_path", folder / name}})), expected) << name;
    // The .xls also holds a text cut by a CONTINUE record of its shared strings, in a row of its own.
    Json with_long_text = expected;
    std::string long_text;
    for (int i = 0; i < 20; ++i) long_text += "Ünï";
    with_long_text["rows"].push_back(parse(R"({"Name":null,"When":null,"Span":null,"Count":null,"Flag":null,"Check":null})"));
    with_long_text["rows"].back()["Name"] = long_text;
    EXPECT_EQ(data_of(import({{"file_path", folder / "same.xls"}})), with_long_text);
    // openpyxl and xlrd read the same cells from the .xlsx and .xls fixtures, durations apart (they see dates).
    for (const char* name : {"same.xlsx", "same.xls"}) {
        Json theirs = oracle(folder / name, "Résumé 2024");
        theirs["rows"][0]["Span"] = "36:00:00";
        EXPECT_EQ(theirs, std::string(name) == "same.xls" ? with_long_text : expected) << name;
    }
    for (const char* name : {"dates1904.xlsx", "dates1904.xls", "dates1904.xlsb"})
        EXPECT_EQ(data_of(import({{"file_path", folder / name}})), parse(R"({"columns":["When"],"rows":[{"When":"2024-01-15"}],"sheets":["Dates"]})"))
            << name;
}

TEST(WorkbookImport, SheetChoiceAndFormatByExtension) {
    ScratchFolder folder;
    write_fixtures(folder);
    namespace fs = std::filesystem;
    fs::copy_file(folder / "same.xlsb", folder / "SAME.XLSB");
    fs::copy_file(folder / "same.ods", folder / "Report.ODS");
    fs::copy_file(folder / "same.xlsx", folder / "macros.xlsm");
    fs::copy_file(folder / "same.xlsx", folder / "wrong.xls");
    const std::string text = folder.write("notes.XLSX", "Name,When\r\n");
    // Excel 4.0 wrote its one sheet's records as the whole file: BOF (0x0409), then EOF.
    const std::string biff4 = folder.write("old.xls", std::string("\x09\x04\x06\x00\x00\x04\x10\x00\x00\x00\x0a\x00\x00\x00", 14));
    const Json hidden = parse(R"({"columns":["x"],"rows":[{"x":1.0}],"sheets":["Résumé 2024","Hidden one","Last"]})");
    const Json last = parse(R"({"columns":[],"rows":[],"sheets":["Résumé 2024","Hidden one","Last"]})");
    const Json first = parse(kSameRecords);
    struct Case {
        std::string path;
        Json sheet;
        Json data;             // or null when the error is expected
        std::string error;
    } cases[] = {
        {folder / "same.xls", "Hidden one", hidden, ""},
        {folder / "same.ods", "Hidden one", hidden, ""},
        {folder / "same.xlsb", "Last", last, ""},
        {folder / "same.xlsx", "Last", last, ""},
        {folder / "SAME.XLSB", nullptr, first, ""},
        {folder / "Report.ODS", nullptr, first, ""},
        {folder / "macros.xlsm", nullptr, first, ""},
        {folder / "same.xlsx", "résumé 2024", nullptr,
         "Sheet 'résumé 2024' not found: the workbook has 'Résumé 2024', 'Hidden one', 'Last'"},
        {folder / "same.ods", " Last", nullptr, "Sheet ' Last' not found: the workbook has 'Résumé 2024', 'Hidden one', 'Last'"},
        {text, nullptr, nullptr, "Could not read " + text + ": Cannot detect file format"},
        {folder / "wrong.xls", nullptr, nullptr, "Could not read " + (folder / "wrong.xls") + ": not an OLE2 compound file"},
        {folder / "missing.ods", nullptr, nullptr, "Could not read " + (folder / "missing.ods") + ": No such file or directory (os error 2)"},
        {biff4, nullptr, nullptr,
         "Could not read " + biff4 + ": the file is a workbook of Excel 2.x to 4.0 (BIFF2 to BIFF4): only workbooks of "
         "Excel 5.0, Excel 95 (BIFF5/BIFF7) and Excel 97 and later (BIFF8) are read"},
    };
    for (const auto& c : cases) {
        const Json reply = import({{"file_path", c.path}, {"sheet", c.sheet}});
        if (!c.data.is_null()) {
            EXPECT_EQ(data_of(reply), c.data) << c.path << " " << c.sheet;
        } else {
            EXPECT_EQ(error_of(reply).substr(0, c.error.size()), c.error) << c.path << " " << c.sheet;
        }
    }
}

// Damaged and hostile workbooks end in a clear error, within a memory limit, without a crash.
TEST(WorkbookImport, DamagedAndHostileWorkbooks) {
    ScratchFolder folder;
    write_fixtures(folder, "hostile");
    const std::string sheet = "Could not read sheet 'S': ";
    struct Case {
        const char* name;
        std::string error;  // the start of the error text
    } cases[] = {
        {"bomb.xlsx", sheet + "a text in the workbook is longer than its limit"},
        {"laughs.xlsx", sheet + "a workbook part declares a document type, which workbooks never do"},
        {"billion.xlsx", sheet + "a cell at row 1000000000, column 1 lies beyond the sheet's limits"},
        {"shared.xlsx", sheet + "a cell refers to shared string 99, which the workbook lacks"},
        {"badxml.xlsx", sheet + "xl/worksheets/sheet1.xml: XML error at line 1: mismatched tag"},
        {"garbage.xlsx", "Could not read " + (folder / "garbage.xlsx") + ": not a ZIP package: "},
        {"truncated.xls", "Could not read " + (folder / "truncated.xls") + ": record 0x0085 at offset 20 runs past the end of the workbook stream"},
        {"farsheet.xls", sheet + "the sheet's records lie past the end of the workbook stream"},
        {"locked.xls", "Could not read " + (folder / "locked.xls") + ": the workbook is encrypted"},
        {"siblings.xls", "Could not read " + (folder / "siblings.xls") + ": the compound file is damaged: its root directory entry names sibling entries"},
        {"bigrecord.xlsb", sheet + "xl/worksheets/sheet1.bin: a record of 104857600 bytes is beyond the reader's limit"},
        {"repeated.ods", sheet + "a repeated row would give the sheet more than 16777216 cells"},
        {"wrap-rows.ods", sheet + "a cell at row 1048578, column 1 lies beyond the sheet's limits of 1048576 rows and 16384 columns"},
        {"wrap-columns.ods", sheet + "a row of the sheet holds more than 16384 cells"},
        {"deep.xlsx", sheet + "the workbook's XML nests more than 1024 elements deep"},
        {"deep.ods", "Could not read " + (folder / "deep.ods") + ": the workbook's XML nests more than 1024 elements deep"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(import_limited(folder / c.name, std::size_t{1} << 30)).substr(0, c.error.size()), c.error) << c.name;
}

// Small workbooks whose texts expand to gigabytes: one 32 MiB shared string shown by 400 cells (.xlsx), a
// 4 MiB shared string by 400 cells (.xlsb), a 64 KiB shared string by 20,000 cells (.xls), a 4 MiB text cell
// repeated over 16,000 columns and 13 MB of <text:s c="65536"/> spaces repeated over 1,000 rows (.ods). Every
// text a cell shows counts against the largest answer, so each ends in the answer's limit, with the shared
// text held once, well inside a 1 GiB address space.
const std::string kTooLarge =
    "Could not read sheet 'S': its records would come to more than 268435456 bytes (256 MiB), the largest answer of file_import";

TEST(WorkbookImport, ExpandingTextsEndInTheAnswersLimit) {
    ScratchFolder folder;
    write_fixtures(folder, "amplified");
    for (const char* name : {"shared.xlsx", "shared.xlsb", "shared.xls", "repeated-text.ods", "spaces.ods"})
        EXPECT_EQ(error_of(import_limited(folder / name, std::size_t{1} << 30)), kTooLarge) << name;
}

// Files of a few kilobytes whose records would pass the largest answer: 16,000 repeated rows of 1,000 cells
// of 63 characters and a 65,000-character cell repeated over 16,000 rows (.ods), a header of 32,000
// characters over 16,000 rows of one digit, its name standing in every record (.xlsx, .csv). Each is
// refused before its records are built, inside an address space of 512 MiB.
TEST(WorkbookImport, RecordsPastTheLargestAnswerAreRefused) {
    ScratchFolder folder;
    write_fixtures(folder, "oversized");
    const std::string csv = "Could not read the CSV: " + kTooLarge.substr(kTooLarge.find("its records"));
    for (const auto& [name, error] : {std::pair{"rows.ods", kTooLarge}, {"long-cell.ods", kTooLarge},
                                      {"long-title.xlsx", kTooLarge}, {"long-title.csv", csv}})
        EXPECT_EQ(error_of(import_limited(folder / name, std::size_t{512} << 20)), error) << name;
}

// A number in the first cell and one in the last of the sheet's whole grid: a used range of 16 million
// (.xls) and 17 billion cells (.xlsx, .xlsb), and records of a header row and one row. Only the rows that hold
// values are laid out, so each answers its two rows inside an address space of 512 MiB.
TEST(WorkbookImport, FarCornersGiveTheirRecordsInLittleMemory) {
    ScratchFolder folder;
    write_fixtures(folder, "oversized");
    for (const auto& [name, columns] : {std::pair{"corners.xls", 256}, {"corners.xlsx", 16384}, {"corners.xlsb", 16384}}) {
        const Json reply = import_limited(folder / name, std::size_t{512} << 20);
        ASSERT_EQ(error_of(reply), "<success>") << name;
        const Json& data = reply["data"];
        ASSERT_EQ(data["columns"].size(), static_cast<std::size_t>(columns)) << name;
        EXPECT_EQ(data["columns"][0], "1") << name;
        EXPECT_EQ(data["columns"][columns - 1], fmt::format("__EMPTY_{}", columns - 2)) << name;
        ASSERT_EQ(data["rows"].size(), 1u) << name;
        const Json& record = data["rows"][0];
        EXPECT_EQ(record["1"], nullptr) << name;
        EXPECT_EQ(record[data["columns"][columns - 1].get<std::string>()], 2.0) << name;
    }
}

// Small files whose answers take more than their values' raw bytes, each against what file_import answers:
// numbers written with their digits and every column's name in every record (16 floats in a row repeated
// 999,999 times, .ods), a 1 MiB date attribute repeated over 16,000 columns (.ods), names standing both in
// `columns` and in the record (.ods), control characters and quotes written
// as escapes (CSV, .xlsx, .xls), two million sheets (.xlsx). Each is refused, quickly and within 1 GiB of
// address space, with its limit's text.
TEST(WorkbookImport, AnswersAreChargedAsTheyAreWritten) {
    ScratchFolder folder;
    write_fixtures(folder, "budget");
    const std::string csv = "Could not read the CSV: " + kTooLarge.substr(kTooLarge.find("its records"));
    const std::pair<const char*, std::string> cases[] = {
        {"floats.ods", kTooLarge},
        {"date.ods", kTooLarge},
        {"titles.ods", kTooLarge},
        {"control.csv", csv},
        {"escapes.xlsx", kTooLarge},
        {"quotes.xls", kTooLarge},
        {"sheets.xlsx", "Could not read " + (folder / "sheets.xlsx") + ": the workbook names more than 65536 sheets"},
    };
    for (const auto& [name, error] : cases)
        EXPECT_EQ(error_of(import_limited(folder / name, std::size_t{1} << 30, 20)), error) << name;
}

// What a reader holds follows the answer, not the count of values: a line of 30 million commas and 12
// million lines of empty fields (each field used to be laid out before anything was weighed), ten million
// empty names and 2,400,000 titles "a" (refused before, their holding counted as answer), a million rows of
// sixteen short numbers (48 bytes held for each) and 202 MB of nulls in a sparse sheet. Each reads within
// 512 MiB of address space, or 1 GiB for the ten million names, about three times its answer; a title
// whose name would pass the answer's limit is refused within 256 MiB.
TEST(WorkbookImport, ManySmallValuesAreHeldAsTheAnswerWritesThem) {
    ScratchFolder folder;
    write_fixtures(folder, "held");
    write_fixtures(folder, "budget");
    // The answers are compared as text: parsed, the largest would take gigabytes here.
    const auto records = [](const std::vector<std::string>& columns, std::size_t count,
                            const std::function<std::string(std::size_t record, std::size_t column)>& value) {
        std::string text = "{\"columns\":[";
        for (std::size_t j = 0; j < columns.size(); ++j) text += (j ? ",\"" : "\"") + columns[j] + "\"";
        text += "],\"rows\":[";
        for (std::size_t i = 0; i < count; ++i) {
            text += i ? ",{" : "{";
            for (std::size_t j = 0; j < columns.size(); ++j) text += (j ? ",\"" : "\"") + columns[j] + "\":" + value(i, j);
            text += "}";
        }
        return text + "]";
    };
    const auto numbered = [](std::string first, const std::string& stem, std::size_t count, std::size_t from) {
        std::vector<std::string> names{std::move(first)};
        for (std::size_t k = from; names.size() < count; ++k) names.push_back(k ? fmt::format("{}_{}", stem, k) : stem);
        return names;
    };
    std::vector<std::string> letters, numbers;
    for (char c = 'a'; c <= 'p'; ++c) letters.emplace_back(1, c);
    for (int j = 0; j < 16384; ++j) numbers.push_back(std::to_string(j));
    constexpr std::size_t kLimit = std::size_t{512} << 20;
    // Each answer's data, made when its case runs.
    const struct {
        const char* name;
        std::size_t memory;
        std::function<std::string()> data;  // without its "sheets"
    } cases[] = {
        {"commas.csv", kLimit, [] { return std::string(R"({"columns":[],"rows":[])"); }},
        {"blank-lines.csv", kLimit, [] { return std::string(R"({"columns":[],"rows":[])"); }},
        {"empty-titles.csv", std::size_t{1} << 30, [&] { return records(numbered("a", "__EMPTY", 10000001, 0), 0, nullptr); }},
        {"same-titles.csv", kLimit,
         [&] { return records(numbered("a", "a", 2400000, 1), 1, [](std::size_t, std::size_t j) { return j ? "null" : "\"1\""; }); }},
        {"ones.ods", kLimit, [&] { return records(letters, 1048575, [](std::size_t, std::size_t) { return "1.0"; }); }},
        {"sparse-wide.xlsx", kLimit,
         [&] { return records(numbers, 1000, [](std::size_t, std::size_t j) { return j == 16383 ? "1.0" : "null"; }); }},
    };
    for (const auto& c : cases) {
        Limits limits;
        limits.memory_bytes = c.memory;
        limits.deadline_seconds = 30;
        const auto run = run_command_limited(limits, "file_import", json::write(Json{{"request", {{"file_path", folder / c.name}}}}));
        ASSERT_TRUE(run.exited) << c.name << ": signal " << run.signal;
        const std::string_view reply = run.out;
        const std::string head = R"({"success":true,"data":)";
        ASSERT_EQ(reply.substr(0, head.size()), head) << c.name << ": " << reply.substr(0, 300);
        const std::string data = c.data();
        const std::size_t sheets = reply.find(",\"sheets\":", head.size() + data.size() - 1);
        ASSERT_NE(sheets, std::string_view::npos) << c.name;
        EXPECT_TRUE(reply.substr(head.size(), sheets - head.size()) == data) << c.name;
    }
    // A title is charged as the answer writes it before it is written: 45 MB of control characters, six
    // bytes each as a name, are refused without being escaped first.
    EXPECT_EQ(error_of(import_limited(folder / "control-title.csv", std::size_t{256} << 20, 20)),
              "Could not read the CSV: " + kTooLarge.substr(kTooLarge.find("its records")));
}

// Work that grows with the input, not with its square, and memory that follows the answer: a shared string
// of two million runs <r><t>_x</t></r> (each used to copy the string gathered so far), a start tag of 60 MiB
// (scanned again for every piece of the part), a sparse sheet whose rows are laid out only as far as their
// last value, and a sheet of two cells beside 300 MiB of shared strings, more than any answer.
TEST(WorkbookImport, LongTokensAndLargeTablesReadInTimeAndMemory) {
    ScratchFolder folder;
    write_fixtures(folder, "budget");
    {
        const Json reply = import_limited(folder / "runs.xlsx", std::size_t{1} << 30, 20);
        ASSERT_EQ(error_of(reply), "<success>");
        ASSERT_EQ(reply["data"]["columns"].size(), 1u);
        const std::string title = reply["data"]["columns"][0].get<std::string>();
        EXPECT_EQ(title.size(), 4000000u);
        EXPECT_EQ(title.find_first_not_of("_x"), std::string::npos);
        EXPECT_EQ(reply["data"]["rows"].size(), 1u);
    }
    {
        const Json reply = import_limited(folder / "tag.xlsx", std::size_t{1} << 30, 20);
        ASSERT_EQ(error_of(reply), "<success>");
        EXPECT_EQ(json::write(reply["data"]), R"({"columns":["1"],"rows":[{"1":2.0}],"sheets":["S"]})");
    }
    {
        const Json reply = import_limited(folder / "table.xlsx", std::size_t{1} << 30, 20);
        ASSERT_EQ(error_of(reply), "<success>");
        EXPECT_EQ(json::write(reply["data"]), R"({"columns":["h"],"rows":[{"h":"v"}],"sheets":["S"]})");
    }
    {
        const Json reply = import_limited(folder / "sparse.xlsx", std::size_t{512} << 20, 20);
        ASSERT_EQ(error_of(reply), "<success>");
        const Json& data = reply["data"];
        ASSERT_EQ(data["columns"].size(), 16384u);
        ASSERT_EQ(data["rows"].size(), 600u);
        EXPECT_EQ(data["rows"][599]["1"], 601.0);
        EXPECT_EQ(data["rows"][599]["2"], nullptr);
    }
}

// What a sheet does not show costs nothing: a sheet of two cells beside twenty million short shared
// strings (each used to be held, some 60 bytes apiece), a sheet of three cells beside eight million empty
// shared strings (.xls, some 80 bytes apiece), and blank cells, empty texts repeated over 16,384 columns and
// 1,024 rows a thousand times (each copy used to be placed one by one), which only widen the range.
TEST(WorkbookImport, WhatASheetDoesNotShowCostsNothing) {
    ScratchFolder folder;
    write_fixtures(folder, "budget");
    {
        const Json reply = import_limited(folder / "many-strings.xlsx", std::size_t{512} << 20, 60);
        ASSERT_EQ(error_of(reply), "<success>");
        EXPECT_EQ(json::write(reply["data"]), R"({"columns":["h"],"rows":[{"h":"v"}],"sheets":["S"]})");
    }
    {
        const Json reply = import_limited(folder / "many-strings.xls", std::size_t{512} << 20, 60);
        ASSERT_EQ(error_of(reply), "<success>");
        EXPECT_EQ(json::write(reply["data"]),
                  R"({"columns":["h"],"rows":[{"h":"plain text that runs on"},{"h":"v"}],"sheets":["S"]})");
    }
    {
        const Json reply = import_limited(folder / "blank-copies.ods", std::size_t{512} << 20, 20);
        ASSERT_EQ(error_of(reply), "<success>");
        const Json& data = reply["data"];
        ASSERT_EQ(data["columns"].size(), 16384u);
        EXPECT_EQ(data["columns"][0], "a");
        ASSERT_EQ(data["rows"].size(), 1u);
        EXPECT_EQ(data["rows"][0]["a"], 1.0);
        EXPECT_EQ(data["rows"][0]["__EMPTY"], nullptr);
    }
}

// The shared strings an .xls sheet does not show are stepped over, not read: strings of every kind (one- and
// two-byte characters, rich-text runs, phonetic data) in records of 23 bytes, so that each kind is cut by a
// CONTINUE record somewhere, its characters going on at a fresh width; the sheet shows every third of them.
// What it shows is what xlrd, which reads the whole table, reads.
TEST(WorkbookImport, XlsSharedStringsASheetPassesOverAreSteppedOverAsXlrdReadsThem) {
    ScratchFolder folder;
    write_fixtures(folder, "budget");
    const Json ours = data_of(import({{"file_path", folder / "skipped-strings.xls"}}));
    ASSERT_TRUE(ours.is_object());
    EXPECT_EQ(ours["rows"].size(), 13u);
    EXPECT_EQ(ours, oracle(folder / "skipped-strings.xls", "S"));
}

// The CONTINUE records after a record cost what is read of them: an SST and a LABEL, each followed by three
// million empty CONTINUE records (each used to be gathered first, 16 bytes apiece), read inside an address
// space of 192 MiB.
TEST(WorkbookImport, XlsContinueRecordsCostWhatIsReadOfThem) {
    ScratchFolder folder;
    write_fixtures(folder, "budget");
    const Json reply = import_limited(folder / "continues.xls", std::size_t{192} << 20, 20);
    ASSERT_EQ(error_of(reply), "<success>");
    EXPECT_EQ(json::write(reply["data"]), R"({"columns":["h"],"rows":[{"h":"v"}],"sheets":["S"]})");
}

// A workbook stream is taken as far as its bytes really go, whatever its directory entry claims: a claim
// past the whole file (which libgsf passes over as if the file had no workbook stream), a claim of 600 MiB
// past the stream's one sector in a file long enough for it (whose memory the claim used to buy), a stream
// that really holds more than the reader's limit of 1 GiB, and one that only claims to. Each is refused with
// what is wrong, inside an address space of 512 MiB.
TEST(WorkbookImport, XlsWorkbookStreamsAreTakenAsFarAsTheirBytesGo) {
    ScratchFolder folder;
    write_fixtures(folder, "budget");
    const std::string cut = ": the workbook stream is cut short: the compound file's directory gives it ";
    const std::pair<const char*, std::string> cases[] = {
        {"claim-past-file.xls", cut + "629145600 bytes, more than the whole file's 16384"},
        {"claim-past-sectors.xls", cut + "629145600 bytes, its sectors hold 4096"},
        {"past-limit.xls", ": the workbook stream holds more than 1073741824 bytes, the most the reader takes"},
        {"claim-past-limit.xls", cut + "1073745920 bytes, its sectors hold 4096"},
    };
    for (const auto& [name, error] : cases)
        EXPECT_EQ(error_of(import_limited(folder / name, std::size_t{512} << 20, 20)), "Could not read " + (folder / name) + error)
            << name;
}

// An error quotes no more than the start of the workbook's text: a number cell of 60 MiB of digits gives
// an error of a line, not one the size of the cell.
TEST(WorkbookImport, ErrorsQuoteOnlyTheStartOfAText) {
    ScratchFolder folder;
    write_fixtures(folder, "budget");
    const Json reply = import_limited(folder / "long-number.xlsx", std::size_t{1} << 30, 20);
    EXPECT_EQ(error_of(reply), "Could not read sheet 'S': a number cell holds '" + std::string(64, '1') + "...'");
}

// Text and attributes that no reader keeps cost nothing: 60 MiB of text in an element no reader looks at,
// of inline string in a number cell (.xlsx) and of paragraph in a number cell (.ods), each of which used to
// be gathered whole, and the sheet's relationship among 200 others whose targets of 1 MiB used to be held
// all. Each answers its two cells inside an address space of 128 MiB.
TEST(WorkbookImport, TextNoReaderKeepsCostsNothing) {
    ScratchFolder folder;
    write_fixtures(folder, "budget");
    for (const char* name : {"ignored-text.xlsx", "ignored-inline.xlsx", "ignored-text.ods", "relationships.xlsx"}) {
        const Json reply = import_limited(folder / name, std::size_t{128} << 20, 20);
        ASSERT_EQ(error_of(reply), "<success>") << name;
        EXPECT_EQ(json::write(reply["data"]), R"({"columns":["a"],"rows":[{"a":1.0}],"sheets":["S"]})") << name;
    }
}

// What the XML parser and the readers keep of a part is bounded before it grows: element names of 1 MiB,
// 100 of them nested and 100 one after another (the parser keeps every name it meets and every open
// element's), 200 sheets naming relationships of 1 MiB, a number cell of 60 MiB of zeros in pieces before
// its 1, twenty million cell styles. Each is refused at the first name, sheet, byte or style past its
// limit, inside an address space of 256 MiB, while 20,000 short names read.
TEST(WorkbookImport, WhatAPartKeepsIsBoundedBeforeItGrows) {
    ScratchFolder folder;
    write_fixtures(folder, "budget");
    const std::string sheet = "Could not read sheet 'S': ";
    const std::pair<const char*, std::string> cases[] = {
        {"nested-names.xlsx", sheet + "the workbook's XML has a name longer than 256 bytes"},
        {"long-names.xlsx", sheet + "the workbook's XML has a name longer than 256 bytes"},
        {"empty-long-name.xlsx", sheet + "the workbook's XML has a name longer than 256 bytes"},
        {"sheet-ids.xlsx", "Could not read " + (folder / "sheet-ids.xlsx") +
                               ": a sheet of the workbook names a relationship longer than 256 bytes"},
        {"long-value.xlsx", sheet + "a number cell holds '" + std::string(64, '0') + "...'"},
        {"styles.xlsx", sheet + "the workbook's styles hold more than 1048576 cell formats"},
    };
    for (const auto& [name, error] : cases)
        EXPECT_EQ(error_of(import_limited(folder / name, std::size_t{256} << 20, 20)), error) << name;
    // Many short names are what the parser may hold: a writer may give every row a prefix of its own.
    const Json reply = import_limited(folder / "many-names.xlsx", std::size_t{256} << 20, 20);
    ASSERT_EQ(error_of(reply), "<success>");
    EXPECT_EQ(json::write(reply["data"]), R"({"columns":["a"],"rows":[{"a":1.0}],"sheets":["S"]})");
}

// The parser hands a text on in pieces, cut where it meets an entity or character reference or a line end
// and where one feed of the part ends; each reader puts them together: shared strings, inline strings in
// rich-text runs, a number, a formula's text, a shared string's index, a shared string of 100,000 escapes
// (700 kB, cut by feeds inside escapes), and an .ods paragraph with spaces, a span and a second paragraph.
TEST(WorkbookImport, TextsInPiecesAreReadWhole) {
    ScratchFolder folder;
    write_fixtures(folder, "budget");
    Json expected = parse(R"({"columns":["Text"],"rows":[{"Text":"a & b"},{"Text":"line\none&"},{"Text":"c<d>e€"},
        {"Text":123.5},{"Text":"p&q"}],"sheets":["S"]})");
    expected["rows"].push_back(Json{{"Text", std::string(100000, 'A') + "&"}});
    EXPECT_EQ(data_of(import({{"file_path", folder / "pieces.xlsx"}})), expected);
    EXPECT_EQ(data_of(import({{"file_path", folder / "pieces.ods"}})),
              parse(R"({"columns":["Text"],"rows":[{"Text":"a & b  cd&e f\ng€"}],"sheets":["S"]})"));
}

// Parts are read by namespace: a row of another namespace in an extension, a worksheet wholly of another
// namespace and a foreign attribute named r beside the cell's own are read as openpyxl reads them (no
// record, no sheet, the cell where its own reference puts it); a foreign row of an .ods gives no record.
// A package holding two parts of one name, of which readers keep either, is refused. A shared-string index
// written with forty leading zeros is read as openpyxl reads it, and a cell written again, at once or with
// others between, is held once.
TEST(WorkbookImport, PartsAreReadByNamespace) {
    ScratchFolder folder;
    write_fixtures(folder, "namespaces");
    for (const char* name : {"ext-row.xlsx", "foreign-root.xlsx", "foreign-attribute.xlsx"}) {
        const Json reply = import(Json{{"file_path", folder / name}});
        ASSERT_EQ(error_of(reply), "<success>") << name;
        EXPECT_EQ(reply["data"], oracle(folder / name, "S")) << name;
    }
    EXPECT_EQ(json::write(import(Json{{"file_path", folder / "ext-row.xlsx"}})["data"]),
              R"({"columns":["h"],"rows":[{"h":1.0}],"sheets":["S"]})");
    EXPECT_EQ(json::write(import(Json{{"file_path", folder / "foreign-root.xlsx"}})["data"]),
              R"({"columns":[],"rows":[],"sheets":["S"]})");
    EXPECT_EQ(json::write(import(Json{{"file_path", folder / "foreign-attribute.xlsx"}})["data"]),
              R"({"columns":["h"],"rows":[{"h":2.0}],"sheets":["S"]})");
    const struct {
        const char* name;
        const char* data;
    } nestings[] = {
        {"wrapped.xlsx", R"({"columns":["h","g"],"rows":[{"h":1.0,"g":null},{"h":4.0,"g":null}],"sheets":["S"]})"},
        {"nested.xlsx", R"({"columns":["h","g"],"rows":[{"h":1.0,"g":null},{"h":4.0,"g":null}],"sheets":["S"]})"},
        {"nested-value.xlsx", R"({"columns":["h","g"],"rows":[{"h":"own","g":null},{"h":4.0,"g":null}],"sheets":["S"]})"},
        {"blank-after.xlsx", R"({"columns":["h","g"],"rows":[{"h":4.0,"g":null}],"sheets":["S"]})"},
    };
    for (const auto& n : nestings) {
        const Json reply = import(Json{{"file_path", folder / n.name}});
        ASSERT_EQ(error_of(reply), "<success>") << n.name;
        EXPECT_EQ(json::write(reply["data"]), n.data) << n.name;
        EXPECT_EQ(reply["data"], oracle(folder / n.name, "S")) << n.name;
    }
    EXPECT_EQ(json::write(import(Json{{"file_path", folder / "foreign-row.ods"}})["data"]),
              R"({"columns":["h"],"rows":[{"h":"2"}],"sheets":["S"]})");
    // Both readings of a sheet take a shared string's index alike, leading zeros and all.
    const Json long_index = import(Json{{"file_path", folder / "long-index.xlsx"}});
    EXPECT_EQ(json::write(long_index["data"]), R"({"columns":["h"],"rows":[{"h":"v"}],"sheets":["S"]})") << error_of(long_index);
    EXPECT_EQ(long_index["data"], oracle(folder / "long-index.xlsx", "S"));
    // A place written again at once is held and charged once: 300 copies of a 1 MB text at A2 used to pass the
    // largest answer.
    const Json again = import_limited(folder / "written-again.xlsx", std::size_t{1} << 30);
    ASSERT_EQ(error_of(again), "<success>");
    ASSERT_EQ(again["data"]["rows"].size(), 1u);
    EXPECT_EQ(again["data"]["rows"][0]["h"], std::string(std::size_t{1} << 20, 'x'));
    // So is a place written again with other cells between: A2 showing 1 MB, 300 times, alternating with B2
    // (.xlsx), or 64 KiB 5,000 times (.xls), used to pass the largest answer; a later A2 without a value takes
    // the earlier one back, as openpyxl reads it; and 2,000 places written 20 times each in a shuffled order
    // hold their last cells; an empty text taken back so no longer widens the columns.
    for (const char* name : {"written-between.xlsx", "written-between.xls", "blank-between.xlsx", "written-over.xlsx",
                             "blank-taken-back.xlsx"}) {
        const Json between = import_limited(folder / name, std::size_t{1} << 30);
        EXPECT_EQ(error_of(between), "<success>") << name;
        EXPECT_EQ(between["data"], oracle(folder / name, "S", true)) << name;
    }
    // The cells a place held before stay charged until their bytes go: 240 texts of 1 MiB written twice
    // held three times their bytes and ran out of a 1 GiB address space.
    const Json twice = import_limited(folder / "written-twice-large.xlsx", std::size_t{1} << 30);
    ASSERT_EQ(error_of(twice), "<success>");
    ASSERT_EQ(twice["data"]["rows"].size(), 240u);
    for (const Json& record : twice["data"]["rows"]) EXPECT_EQ(record["h"], std::string(std::size_t{1} << 20, 'y'));
    EXPECT_EQ(error_of(import(Json{{"file_path", folder / "twice.xlsx"}})),
              "Could not read " + (folder / "twice.xlsx") + ": the package holds two parts named xl/worksheets/sheet1.xml");
}

}  // namespace
}  // namespace tamrik
