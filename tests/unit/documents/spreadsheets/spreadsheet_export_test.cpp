// file_export through the real dispatcher: the CSV bytes (checked byte for byte and read back by Python's
// csv module), the .xlsx workbook (read back by openpyxl), the request checks and their order, the
// complete-then-rename write, and exports to one target at the same time.
#include <sys/stat.h>

#include <thread>

#include <gtest/gtest.h>

#include "support/file_fixtures.hpp"
#include "support/run_program.hpp"

namespace tamrik {
namespace {

using namespace testing;

// Sends export requests to the file_export command and checks both the answer and the file left on
// disk. A request goes through export_rows, which wraps it as the command's single argument;
// data_of then takes the path from a good answer, and error_of takes the message from a refused
// one or gives "<success>". The target is read back as raw bytes, or through python_json, which
// hands it to a Python program and returns what that prints. Tests of failed, finished and
// simultaneous writes also look for a leftover ".part" file beside the target.
Json export_rows(const Json& request) { return call("file_export", Json{{"request", request}}); }

// Neither row has the full set of keys: the first lacks City and the second lacks Name. The keys
// in order of first appearance are Name, Age, City.
Json two_rows() { return parse(R"([{"Name":"Ann","Age":30},{"Age":25,"City":"Oslo"}])"); }

// One message covers three different requests below: an empty headers list, an empty data list,
// and rows that are objects without keys.
const std::string kNothing = "Nothing to export: data has no rows with keys and there are no headers";

// Runs a Python program on a file and answers its standard output as JSON.
Json python_json(const std::string& program, const std::string& path) {
    // With -c, Python puts the first argument after the program text in sys.argv[1], which is
    // where the programs below look for the file.
    const auto run = run_program({"/usr/bin/python3", "-c", program, path});
    // EXPECT and not ASSERT: gtest's ASSERT macros return without a value, so they cannot be used
    // in a function that returns Json.
    EXPECT_EQ(run.status, 0) << run.err;
    // A failed run gives null, so the caller's comparison fails too instead of parsing partial
    // output.
    return run.status == 0 ? parse(run.out) : Json();
}

// Pins the quoting rule byte for byte. A comma, a quote, a line feed or a carriage return puts the
// field in quotes, and inner quotes are doubled; leading and trailing spaces alone do not. A
// record that is one empty field is written as "" because a bare line end would read as a blank
// line, and the row would be lost on import. Arrays and objects become JSON text first and are
// quoted after that, so [1,"x"] ends up as "[1,""x""]".
TEST(CsvExport, BytesOfEachRecord) {
    struct Case {
        const char* name;
        const char* data;
        // Null leaves the choice to the rows: the columns are then the union of their keys. A list
        // picks and orders the columns and may name one twice, as Age, Name, Age gives 30,Ann,30.
        Json headers;
        std::string bytes;  // after the byte order mark
    } cases[] = {
        {"union of keys", R"([{"Name":"Ann","Age":30},{"Age":25,"City":"Oslo"}])", nullptr,
         "Name,Age,City\r\nAnn,30,\r\n,25,Oslo\r\n"},
        {"quoting", R"([{"t":"a,b"},{"t":"say \"hi\""},{"t":"two\nlines"},{"t":"cr\rhere"},{"t":" spaced "}])", nullptr,
         "t\r\n\"a,b\"\r\n\"say \"\"hi\"\"\"\r\n\"two\nlines\"\r\n\"cr\rhere\"\r\n spaced \r\n"},
        {"one empty field", R"([{"v":null},{},{"v":""},{"v":"x"}])", Json{"v"}, "v\r\n\"\"\r\n\"\"\r\n\"\"\r\nx\r\n"},
        {"values as JSON text", R"([{"a":true,"b":false,"c":1.5,"d":2.0,"e":-7,"f":1e300,"g":[1,"x"],"h":{"k":null}}])", nullptr,
         "a,b,c,d,e,f,g,h\r\ntrue,false,1.5,2.0,-7,1e300,\"[1,\"\"x\"\"]\",\"{\"\"k\"\":null}\"\r\n"},
        {"headers choose and order", R"([{"Name":"Ann","Age":30,"City":"Oslo"}])", Json{"Age", "Name", "Age"}, "Age,Name,Age\r\n30,Ann,30\r\n"},
        {"headers with no rows", "[]", Json{"Total", "Name"}, "Total,Name\r\n"},
        {"header titles quoted too", R"([{"a,b":1}])", nullptr, "\"a,b\"\r\n1\r\n"},
    };
    // The cases share one target, so from the second case on each export also replaces the file of
    // the case before.
    ScratchFolder folder;
    for (const auto& c : cases) {
        const std::string path = folder / "out.csv";
        Json request = {{"data", parse(c.data)}, {"file_path", path}, {"export_type", "csv"}, {"headers", c.headers}};
        EXPECT_EQ(data_of(export_rows(request)), path) << c.name;
        // The whole file is compared, so a missing byte order mark, a bare line feed as record end
        // or a stray last line would show.
        EXPECT_EQ(read_bytes(path), "\xEF\xBB\xBF" + c.bytes) << c.name;
        EXPECT_FALSE(exists(path + ".part")) << c.name;
    }
}

TEST(CsvExport, ReadBackByPythonsCsvModule) {
    ScratchFolder folder;
    const std::string path = folder / "deep/er/out.csv";  // missing folders are made
    // The rows hold what a reader can easily get wrong: a comma, a quote, a CR LF inside a field,
    // and letters of two and three bytes. The last row has just the key c, so it must come back as
    // three empty fields.
    const Json data = parse(R"([{"a":"x,y","b":"q\"uote","c":"line\r\nbreak"},{"a":"","b":"ünï","c":"€"},{"c":null}])");
    ASSERT_EQ(data_of(export_rows({{"data", data}, {"file_path", path}, {"export_type", "csv"}})), path);
    // The mark is asserted on the raw bytes because utf-8-sig drops it silently and would also
    // accept a file without one. newline='' stops Python from turning the CR LF inside the quoted
    // field into a single line feed before the csv module sees it.
    const Json read = python_json(
        "import csv,json,sys\n"
        "raw=open(sys.argv[1],'rb').read()\n"
        "assert raw.startswith(b'\\xef\\xbb\\xbf')\n"
        "f=open(sys.argv[1],newline='',encoding='utf-8-sig')\n"
        "print(json.dumps(list(csv.reader(f))))",
        path);
    EXPECT_EQ(json::write(read), R"([["a","b","c"],["x,y","q\"uote","line\r\nbreak"],["","ünï","€"],["","",""]])");
}

// Each request is refused for the reason listed. The type names are case-sensitive, so "Excel"
// fails although the path ends in .xlsx, and a name that is just ".csv" counts as having no
// extension. A row that is not an object is named by its index from 0, and unknown headers are
// listed together: Total and Sum are reported while Name, a real key, is not.
TEST(Export, RequestChecksInOrder) {
    ScratchFolder folder;
    const std::string csv = folder / "a.csv";
    const std::string xlsx = folder / "a.xlsx";
    // A regular file standing where a folder is needed makes creating the folder below it fail,
    // whatever rights the test runs with.
    const std::string blocker = folder.write("file", "x");
    struct Case {
        Json request;
        std::string error;
    } cases[] = {
        {{{"data", two_rows()}, {"file_path", xlsx}, {"export_type", "Excel"}},
         "Unsupported export_type 'Excel': use 'csv' (a .csv file) or 'excel' (a .xlsx file)"},
        {{{"data", two_rows()}, {"file_path", xlsx}, {"export_type", "xlsx"}},
         "Unsupported export_type 'xlsx': use 'csv' (a .csv file) or 'excel' (a .xlsx file)"},
        {{{"data", two_rows()}, {"file_path", csv}, {"export_type", "excel"}},
         "export_type 'excel' writes a .xlsx file, but file_path is '" + csv + "'"},
        {{{"data", two_rows()}, {"file_path", folder / "noext"}, {"export_type", "csv"}},
         "export_type 'csv' writes a .csv file, but file_path is '" + (folder / "noext") + "'"},
        {{{"data", two_rows()}, {"file_path", folder / "dot."}, {"export_type", "csv"}},
         "export_type 'csv' writes a .csv file, but file_path is '" + (folder / "dot.") + "'"},
        {{{"data", two_rows()}, {"file_path", folder / ".csv"}, {"export_type", "csv"}},
         "export_type 'csv' writes a .csv file, but file_path is '" + (folder / ".csv") + "'"},
        {{{"data", parse(R"([5,{"a":1}])")}, {"file_path", csv}, {"export_type", "csv"}, {"headers", {"a"}}},
         "data[0] is not an object: each row is an object whose keys are the columns"},
        {{{"data", parse(R"([{"a":1},[]])")}, {"file_path", csv}, {"export_type", "csv"}},
         "data[1] is not an object: each row is an object whose keys are the columns"},
        {{{"data", two_rows()}, {"file_path", csv}, {"export_type", "csv"}, {"headers", {"Total", "Name", "Sum"}}},
         "headers 'Total', 'Sum' are not keys of any row in data. headers are the keys of the row objects, in column "
         "order, and the header row shows them: to show other titles, rename the keys"},
        {{{"data", two_rows()}, {"file_path", csv}, {"export_type", "csv"}, {"headers", Json::array()}}, kNothing},
        {{{"data", Json::array()}, {"file_path", csv}, {"export_type", "csv"}}, kNothing},
        {{{"data", parse("[{},{}]")}, {"file_path", csv}, {"export_type", "csv"}}, kNothing},
        {{{"data", two_rows()}, {"file_path", blocker + "/sub/a.csv"}, {"export_type", "csv"}},
         "Could not create the folder " + blocker + "/sub: "},
        {{{"data", two_rows()}, {"file_path", "/proc/a.csv"}, {"export_type", "csv"}}, "Could not write /proc/a.csv: "},
    };
    for (const auto& c : cases) {
        const std::string error = error_of(export_rows(c.request));
        // A trailing space in the expected text means that the system's own reason follows. Its
        // wording is not pinned, so just the start of the message is compared.
        if (c.error.back() == ' ') {
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        } else {
            EXPECT_EQ(error, c.error) << json::write(c.request);
        }
    }
    // These two paths were the targets of many refused requests above; a check made after opening
    // the file would have left one behind.
    EXPECT_FALSE(exists(csv));
    EXPECT_FALSE(exists(xlsx));
    // The four values in order in place of the record; the answer is the path as sent.
    const std::string upper = folder / "UP.XLSX";
    // The extension matches without regard to case, so "UP.XLSX" passes for "excel", and null
    // stands for headers that are not given.
    EXPECT_EQ(data_of(call("file_export", {{"request", {two_rows(), upper, "excel", nullptr}}})), upper);
    // Leaving out data is refused while the arguments are decoded, so the message has the
    // dispatcher's form and not that of the export's own checks.
    EXPECT_EQ(error_of(call("file_export", {{"request", {{"file_path", csv}, {"export_type", "csv"}}}})),
              "rejected: invalid args `request` for command `file_export`: missing field `data`");
}

TEST(Export, ColumnLimitOfXlsxOnly) {
    ScratchFolder folder;
    // Builds a single row with the keys c0, c1 and so on, each holding its own number, so that a
    // column's title and value tell its position.
    const auto wide = [](std::size_t count) {
        Json row = Json::object();
        for (std::size_t i = 0; i < count; ++i) row["c" + std::to_string(i)] = static_cast<int>(i);
        return Json::array({row});
    };
    // 16384 is the last count that fits and 16385 the first that does not, so an error of one in
    // the limit fails on one side or the other.
    EXPECT_EQ(data_of(export_rows({{"data", wide(16384)}, {"file_path", folder / "w.xlsx"}, {"export_type", "excel"}})),
              folder / "w.xlsx");
    EXPECT_EQ(error_of(export_rows({{"data", wide(16385)}, {"file_path", folder / "x.xlsx"}, {"export_type", "excel"}})),
              "16385 columns: a .xlsx sheet holds at most 16384");
    // The same 16385 columns go through as CSV, which shows that the limit belongs to the workbook
    // format and not to the request.
    EXPECT_EQ(data_of(export_rows({{"data", wide(16385)}, {"file_path", folder / "x.csv"}, {"export_type", "csv"}})),
              folder / "x.csv");
    // openpyxl counts rows and columns from 1, so column 16384 holds key c16383 and row 2 is the
    // first data row. It also shows that keys keep their order: sorted as text, c9999 would come
    // last.
    const Json read = python_json(
        "import openpyxl,json,sys\n"
        "ws=openpyxl.load_workbook(sys.argv[1]).active\n"
        "print(json.dumps([ws.max_column, ws.cell(1,16384).value, ws.cell(2,16384).value]))",
        folder / "w.xlsx");
    EXPECT_EQ(json::write(read), R"([16384,"c16383",16383])");
}

TEST(XlsxExport, ReadBackByOpenpyxl) {
    ScratchFolder folder;
    const std::string path = folder / "book.xlsx";
    const Json data = parse(R"([
        {"Name":"Ann","Age":30,"Active":true,"Meta":{"k":[1,"x"]},"Note":""},
        {"Age":25.5,"City":"Oslo","Active":false,"Note":null,"Name":"A rather long name for the width"}
    ])");
    ASSERT_EQ(data_of(export_rows({{"data", data}, {"file_path", path}, {"export_type", "excel"},
                                   {"headers", {"Name", "Age", "Active", "Meta", "Note", "City"}}})),
              path);
    // The data type is read next to each value because the value alone does not tell how the cell
    // was stored. Widths are taken just from columns with an explicit width, and 0 stands for a
    // column without one, which the checks below then refuse.
    const Json read = python_json(
        "import openpyxl,json,sys\n"
        "wb=openpyxl.load_workbook(sys.argv[1])\n"
        "ws=wb.active\n"
        "cells=[[[c.value, c.data_type] for c in row] for row in ws.iter_rows()]\n"
        "bold=[ws.cell(1,j).font.b for j in range(1,7)]\n"
        "plain=ws.cell(2,1).font.b\n"
        "font=[ws.cell(1,1).font.name, ws.cell(1,1).font.sz]\n"
        "widths={k: v.width for k, v in ws.column_dimensions.items() if v.customWidth}\n"
        "print(json.dumps({'sheets':wb.sheetnames,'cells':cells,'bold':bold,'plain':plain,'font':font,"
        "'widthA':widths.get('A',0),'widthB':widths.get('B',0),'widthE':widths.get('E',0)}))",
        path);
    EXPECT_EQ(json::write(read["sheets"]), R"(["Sheet1"])");
    // Numbers and booleans stay typed cells, while the Meta object becomes a text cell with its
    // JSON. An empty text, a null and a missing key look the same here: openpyxl reports a cell
    // without a value as null with type "n".
    EXPECT_EQ(json::write(read["cells"]),
              R"([[["Name","s"],["Age","s"],["Active","s"],["Meta","s"],["Note","s"],["City","s"]],)"
              R"([["Ann","s"],[30,"n"],[true,"b"],["{\"k\":[1,\"x\"]}","s"],[null,"n"],[null,"n"]],)"
              R"([["A rather long name for the width","s"],[25.5,"n"],[false,"b"],[null,"n"],[null,"n"],["Oslo","s"]]])");
    EXPECT_EQ(json::write(read["bold"]), "[true,true,true,true,true,true]");
    // The first data cell is checked as well, since a bold style set on the whole sheet would pass
    // the header check.
    EXPECT_EQ(read["plain"], false);
    EXPECT_EQ(json::write(read["font"]), R"(["Calibri",11.0])");
    // Fitted: the long name widens column A beyond column B, and every written column has a width.
    EXPECT_GT(read["widthA"].get<double>(), 30.0);
    EXPECT_GT(read["widthB"].get<double>(), 0.0);
    EXPECT_LT(read["widthB"].get<double>(), read["widthA"].get<double>());
    EXPECT_GT(read["widthE"].get<double>(), 0.0);  // the bold title "Note" alone
}

// Texts that XML cannot hold as they are (NUL and other controls, a carriage return, U+FFFE and U+FFFF) and
// texts that look like the string type's own escapes are written so that our import reads back exactly what
// was exported, in the bold header as in the cells, and openpyxl opens the workbook: it reads every text
// exactly but those it cannot hold itself, of which it shows the escapes (it undoes only _x005F_, and that
// by dropping "x005F_" wherever it stands).
TEST(XlsxExport, EveryTextReadsBackExactly) {
    ScratchFolder folder;
    const std::string path = folder / "texts.xlsx";
    // The first text is built with an explicit length because a plain C string would end at its
    // NUL and test just "a".
    const struct {
        std::string text;
        std::optional<std::string> openpyxl;  // what openpyxl reads, when not the text itself
    } cases[] = {
        {std::string("a\0b", 3), "a_x0000_b"},
        {"x\uFFFEy", "x_xFFFE_y"},
        {"\uFFFF", "_xFFFF_"},
        {"\x01\x08\x0B\x0C\x1F", "_x0001__x0008__x000B__x000C__x001F_"},
        {"a\rb\r\n", "a_x000D_b_x000D_\n"},
        {"tab\there\nline", std::nullopt},
        {"_x0041_", std::nullopt},
        {"_x004g_ _X00e9_ __x0041__ ends with _x", std::nullopt},
        {"_x005F_x0041_", "_x0041_"},
        {"caf\u00e9 \U0001F600", std::nullopt},
    };
    // The title needs both treatments: its first part looks like an escape and must be protected,
    // and its last character is a control that must be escaped.
    const std::string header = "_x0041_ \x02";
    Json rows = Json::array();
    for (const auto& c : cases) rows.push_back(Json{{header, c.text}});
    ASSERT_EQ(data_of(export_rows({{"data", rows}, {"file_path", path}, {"export_type", "excel"}})), path);

    const Json ours = call("file_import", Json{{"request", {{"file_path", path}}}});
    ASSERT_EQ(error_of(ours), "<success>");
    const Json theirs = python_json(
        "import openpyxl,json,sys\n"
        "ws=openpyxl.load_workbook(sys.argv[1]).active\n"
        "print(json.dumps([[c.value for c in row] for row in ws.iter_rows()]))",
        path);
    ASSERT_EQ(ours["data"]["columns"], Json::array({header}));
    // One row more than the cases, for the header. None of the texts is empty, so the import skips
    // no row as blank and index i means the same case on both sides.
    ASSERT_EQ(theirs.size(), std::size(cases) + 1);
    EXPECT_EQ(theirs[0][0], "_x0041_ _x0002_");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(ours["data"]["rows"][i][header], cases[i].text) << i;
        // For the text _x005F_x0041_ openpyxl also drops the "x005F_" that belongs to the text
        // itself, which leaves _x0041_; our own import above must still return the full text.
        EXPECT_EQ(theirs[i + 1][0], cases[i].openpyxl.value_or(cases[i].text)) << i;
    }
}

TEST(XlsxExport, TextLimitFailsAndKeepsTheOldFile) {
    ScratchFolder folder;
    // The target exists beforehand, so a failed export can be seen to leave it alone.
    const std::string path = folder.write("keep.xlsx", "old contents");
    // 32,767 characters are fine, counted as characters: each "é" is two bytes.
    std::string fits;
    // 32767 letters of two bytes make 65534 bytes, so a limit counted in bytes would refuse this
    // text.
    for (int i = 0; i < 32767; ++i) fits += "\xC3\xA9";
    ASSERT_EQ(data_of(export_rows({{"data", {{{"t", fits}}}}, {"file_path", folder / "fits.xlsx"}, {"export_type", "excel"}})),
              folder / "fits.xlsx");
    // The first row is fine and the second is one character too long, so the failure depends on a
    // later row.
    const Json too_long = {{{"t", "ok"}}, {{"t", std::string(32768, 'x')}}};
    EXPECT_EQ(error_of(export_rows({{"data", too_long}, {"file_path", path}, {"export_type", "excel"}})),
              "Could not write " + path + ": String exceeds Excel's limit of 32,767 characters.");
    EXPECT_EQ(read_bytes(path), "old contents");
    EXPECT_FALSE(exists(path + ".part"));
    // A title counts too.
    EXPECT_EQ(error_of(export_rows({{"data", Json::array()}, {"file_path", path}, {"export_type", "excel"},
                                    {"headers", {std::string(32768, 'h')}}})),
              "Could not write " + path + ": String exceeds Excel's limit of 32,767 characters.");
}

// The old file is far longer than the new one. Writing over it without cutting it off would leave
// a tail of z's behind the new record.
TEST(Export, ReplacesAnExistingFileWhole) {
    ScratchFolder folder;
    const std::string path = folder.write("r.csv", std::string(100000, 'z'));
    ASSERT_EQ(data_of(export_rows({{"data", {{{"a", 1}}}}, {"file_path", path}, {"export_type", "csv"}})), path);
    // The literal is split because a hex escape takes as many hex digits as follow: "\xBFa" would
    // be read as one escape that swallows the letter a.
    EXPECT_EQ(read_bytes(path), "\xEF\xBB\xBF" "a\r\n1\r\n");
}

// Two exports to one target at the same time: they would share one ".part" file; each waits for the
// other, both succeed, and the target is one complete file of the two.
TEST(Export, SameTargetAtOnceBothComplete) {
    ScratchFolder folder;
    const std::string path = folder / "same.csv";
    // Sixty thousand rows make each export long enough for the two threads to have a real chance
    // to overlap.
    const auto rows = [](const std::string& value) {
        Json data = Json::array();
        for (int i = 0; i < 60000; ++i) data.push_back({{"v", value}, {"i", i}});
        return data;
    };
    const Json first = rows("first");
    const Json second = rows("second");
    // Each thread fills its own element, so no lock is needed; the answers are read after both
    // joins.
    Json answers[2];
    std::thread a([&] { answers[0] = export_rows({{"data", first}, {"file_path", path}, {"export_type", "csv"}}); });
    // The same file spelled another way: "./same.csv" has to wait for "same.csv" too, so comparing
    // the paths as sent would not be enough.
    std::thread b([&] { answers[1] = export_rows({{"data", second}, {"file_path", folder / "./same.csv"}, {"export_type", "csv"}}); });
    a.join();
    b.join();
    EXPECT_EQ(error_of(answers[0]), "<success>");
    EXPECT_EQ(error_of(answers[1]), "<success>");
    const std::string bytes = read_bytes(path);
    const bool from_first = bytes.find("second") == std::string::npos;
    const bool from_second = bytes.find("first") == std::string::npos;
    // Exactly one of the two words must be missing. A mixed file holds both and makes both flags
    // false; a file with no rows holds neither and makes both true. Either way the flags are equal
    // and the check fails.
    EXPECT_TRUE(from_first != from_second);
    const std::string tail = std::string(from_first ? "first" : "second") + ",59999\r\n";
    // The last row has i = 59999, so finding it at the very end shows that the winning export was
    // not cut short.
    EXPECT_EQ(bytes.substr(bytes.size() - tail.size()), tail);
    EXPECT_FALSE(exists(path + ".part"));
}

}  // namespace
}  // namespace tamrik
