// file_import of CSV files through the real dispatcher: byte order marks, encodings by their canonical
// names, the "sep=" line, the separator given or detected, the reader, and the dispatch by extension.
#include <gtest/gtest.h>

#include "documents/spreadsheets/spreadsheet_service_csv.hpp"
#include "support/file_fixtures.hpp"
#include "support/run_program.hpp"

namespace tamrik {
namespace {

using namespace testing;

// Feeds byte-exact files to the file_import command and compares the whole answer, either the
// table as JSON text or the error message. The large table writes one file per case, adds the
// case's options to the request and chooses the comparison from how the expected text begins. Two
// smaller tests cover which check comes first and how the arguments are decoded. The last test
// leaves the dispatcher out and drives CsvCursor directly, with Python's csv module as the
// reference.
const std::string kNotUtf8 =
    "The file is not UTF-8: pass its encoding, e.g. encoding: 'windows-1252' (Western Europe) or 'windows-1250' "
    "(Central Europe)";
// The common end of the delimiter errors. The table's cases hold just the start, such as
// "delimiter '' ", and the loop adds this part.
const std::string kBadDelimiter = "must be one character, such as ',', ';', '\\t' or '|'";

// Turns two hex digits at a time into one byte, so "0a" gives the byte 10. It keeps files in other
// encodings out of the source, where they would not be valid UTF-8. The loop stops before a single
// digit left at the end.
std::string from_hex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

// Returns the full answer, so a test can take either the data or the error from it.
Json import(const Json& request) { return call("file_import", Json{{"request", request}}); }

// Several cases pin choices that are easy to undo by accident. A given delimiter wins over the
// "sep=" line, yet that line is still removed. In "a,b;c,d;e" commas and semicolons both occur
// twice, and the comma wins. A row wider than the header adds __EMPTY titles and shorter rows are
// filled with null, but the line "," is blank, so it is skipped and adds no column. An empty field
// becomes null even when it was written as "".
TEST(CsvImport, TableOfFiles) {
    struct Case {
        const char* name;
        std::string bytes;
        // An empty pair of braces gives a null value here and not an empty object; the loop below
        // allows for that.
        Json options;           // keys added to the request
        // The start decides how it is used: "{" means a successful import, "delimiter '" means an
        // error whose end is added, and other text is the full error message.
        const char* expected;   // the data as JSON text, or the error text
    } cases[] = {
        {"plain", "a,b\r\n1,2\r\n", {}, R"({"columns":["a","b"],"rows":[{"a":"1","b":"2"}],"sheets":[]})"},
        {"sep line", "sep=;\na;b\n1;2\n", {}, R"({"columns":["a","b"],"rows":[{"a":"1","b":"2"}],"sheets":[]})"},
        {"sep line with CR LF", "sep=|\r\na|b\r\n1|2", {}, R"({"columns":["a","b"],"rows":[{"a":"1","b":"2"}],"sheets":[]})"},
        {"sep line with CR", "sep=\t\ra\tb\r1\t2", {}, R"({"columns":["a","b"],"rows":[{"a":"1","b":"2"}],"sheets":[]})"},
        {"sep without line end stays", "sep=;", {}, R"({"columns":["sep=","__EMPTY"],"rows":[],"sheets":[]})"},
        {"sep followed by text stays", "sep=;x\n1;2\n", {}, R"({"columns":["sep=","x"],"rows":[{"sep=":"1","x":"2"}],"sheets":[]})"},
        {"non-ASCII sep is removed, then detected", "sep=\xC2\xA7\na;b\n1;2\n", {},
         R"({"columns":["a","b"],"rows":[{"a":"1","b":"2"}],"sheets":[]})"},
        {"upper-case SEP is data", "SEP=;\na,b\n", {}, R"({"columns":["SEP=;","__EMPTY"],"rows":[{"SEP=;":"a","__EMPTY":"b"}],"sheets":[]})"},
        {"delimiter beats the sep line", "sep=;\na,b;c\n", {{"delimiter", ","}}, R"({"columns":["a","b;c"],"rows":[],"sheets":[]})"},
        {"empty sep line names no separator", "sep=\r\na;b\n1;2\n", {},
         R"({"columns":["a","b"],"rows":[{"a":"1","b":"2"}],"sheets":[]})"},
        {"commas only in quotes", "\"x,y\";\"z,w\"\n1;2\n", {}, R"({"columns":["x,y","z,w"],"rows":[{"x,y":"1","z,w":"2"}],"sheets":[]})"},
        {"tie goes to the comma", "a,b;c,d;e\n", {}, R"({"columns":["a","b;c","d;e"],"rows":[],"sheets":[]})"},
        {"one tab", "a\tb\n", {}, R"({"columns":["a","b"],"rows":[],"sheets":[]})"},
        {"none gives the comma", "a b\n", {}, R"({"columns":["a b"],"rows":[],"sheets":[]})"},
        {"tab given as itself", "a\tb,c\n", {{"delimiter", "\t"}}, R"({"columns":["a","b,c"],"rows":[],"sheets":[]})"},
        {"backslash t refused", "a\tb\n", {{"delimiter", "\\t"}}, "delimiter '\\t' "},
        {"section sign refused", "a\xC2\xA7" "b\n", {{"delimiter", "\xC2\xA7"}}, "delimiter '\xC2\xA7' "},
        {"empty delimiter refused", "a\n", {{"delimiter", ""}}, "delimiter '' "},
        {"quote refused", "a\n", {{"delimiter", "\""}}, "delimiter '\"' "},
        {"line feed refused", "a\n", {{"delimiter", "\n"}}, "delimiter '\n' "},
        {"UTF-8 BOM dropped", "\xEF\xBB\xBFName,Age\n" "Ann,3\n", {}, R"({"columns":["Name","Age"],"rows":[{"Name":"Ann","Age":"3"}],"sheets":[]})"},
        {"only the first of two BOMs dropped", "\xEF\xBB\xBF\xEF\xBB\xBFName\nAnn\n", {},
         "{\"columns\":[\"\xEF\xBB\xBFName\"],\"rows\":[{\"\xEF\xBB\xBFName\":\"Ann\"}],\"sheets\":[]}"},
        {"a BOM after the sep line is text", "sep=,\n\xEF\xBB\xBFName\nAnn\n", {},
         "{\"columns\":[\"\xEF\xBB\xBFName\"],\"rows\":[{\"\xEF\xBB\xBFName\":\"Ann\"}],\"sheets\":[]}"},
        {"ragged rows", "a,b\n1\n1,2,3\n", {},
         R"({"columns":["a","b","__EMPTY"],"rows":[{"a":"1","b":null,"__EMPTY":null},{"a":"1","b":"2","__EMPTY":"3"}],"sheets":[]})"},
        {"header rules", ",x,x,,2024\n1,2,3,4,5\n", {},
         R"({"columns":["__EMPTY","x","x_1","__EMPTY_1","2024"],"rows":[{"__EMPTY":"1","x":"2","x_1":"3","__EMPTY_1":"4","2024":"5"}],"sheets":[]})"},
        {"quotes, doubled quotes, breaks, spaces kept", "a,b\n\"say \"\"hi\"\"\",\"two\r\nlines\"\n x ,\"\"\n", {},
         R"({"columns":["a","b"],"rows":[{"a":"say \"hi\"","b":"two\r\nlines"},{"a":" x ","b":null}],"sheets":[]})"},
        {"blank lines skipped", "a\n\n\r\n1\n,\n2\n", {}, R"({"columns":["a"],"rows":[{"a":"1"},{"a":"2"}],"sheets":[]})"},
        {"dates stay text", "d\n2024-01-15\n45306\n", {}, R"({"columns":["d"],"rows":[{"d":"2024-01-15"},{"d":"45306"}],"sheets":[]})"},
        {"empty file", "", {}, R"({"columns":[],"rows":[],"sheets":[]})"},
        {"windows-1252 without encoding", from_hex("4e616d652c436166e90a52656ee9652c5afc726963680a"), {}, kNotUtf8.c_str()},
        {"windows-1252", from_hex("4e616d652c436166e90a52656ee9652c5afc726963680a"), {{"encoding", "windows-1252"}},
         R"({"columns":["Name","Café"],"rows":[{"Name":"Renée","Café":"Zürich"}],"sheets":[]})"},
        {"Windows-1252 is written", "a\n", {{"encoding", "Windows-1252"}}, "encoding 'Windows-1252' is written 'windows-1252'"},
        {"latin1 is written", "a\n", {{"encoding", "latin1"}}, "encoding 'latin1' is written 'windows-1252'"},
        {"cp1252 is written", "a\n", {{"encoding", "cp1252"}}, "encoding 'cp1252' is written 'windows-1252'"},
        {"spaces around are written", "a\n", {{"encoding", " utf-8 "}}, "encoding ' utf-8 ' is written 'utf-8'"},
        {"unknown", "a\n", {{"encoding", "klingon"}},
         "Unknown encoding 'klingon': use a name such as 'utf-8', 'windows-1252' or 'windows-1250'"},
        {"Shift_JIS", from_hex("96bc914f2c8d910a93fa967b2c938c8b9e0a"), {{"encoding", "shift_jis"}},
         R"({"columns":["名前","国"],"rows":[{"名前":"日本","国":"東京"}],"sheets":[]})"},
        {"GBK", from_hex("c3fbd7d63bb3c7cad00ad6d0cec43bb1b1bea90a"), {{"encoding", "gbk"}},
         R"({"columns":["名字","城市"],"rows":[{"名字":"中文","城市":"北京"}],"sheets":[]})"},
        {"UTF-16LE with its mark", from_hex("fffe61002c0062000a00fc002c00ac200a00"), {{"encoding", "utf-16le"}},
         R"({"columns":["a","b"],"rows":[{"a":"ü","b":"€"}],"sheets":[]})"},
        {"UTF-16BE", from_hex("0061002c0062000a00fc002c20ac000a"), {{"encoding", "utf-16be"}},
         R"({"columns":["a","b"],"rows":[{"a":"ü","b":"€"}],"sheets":[]})"},
        {"invalid Shift_JIS byte", from_hex("612c620aa0"), {{"encoding", "shift_jis"}}, "The file is not valid shift_jis"},
        {"odd UTF-16 length", from_hex("61002c"), {{"encoding", "utf-16le"}}, "The file is not valid utf-16le"},
        {"invalid UTF-8", "a,b\n\xC3(\n", {{"encoding", "utf-8"}}, "The file is not valid utf-8"},
        {"sheet refused", "a\n", {{"sheet", "Data"}}, "A .csv file has no sheets: do not pass sheet"},
    };
    ScratchFolder folder;
    int n = 0;
    for (const auto& c : cases) {
        // The counter gives each case its own file, so no case can read what an earlier one left.
        const std::string path = folder.write("case" + std::to_string(n++) + ".csv", c.bytes);
        // A case without options holds null, so an empty object takes its place before file_path
        // is added.
        Json request = c.options.is_object() ? c.options : Json::object();
        request["file_path"] = path;
        const Json envelope = import(request);
        const std::string expected = c.expected;
        if (!expected.empty() && (expected[0] == '{')) {
            // Compared as text, so the order of the columns and of the keys in each row counts, as
            // does the difference between null and "".
            EXPECT_EQ(json::write(data_of(envelope)), expected) << c.name;
        } else if (expected.rfind("delimiter '", 0) == 0) {
            EXPECT_EQ(error_of(envelope), expected + kBadDelimiter) << c.name;
        } else {
            // For a successful import error_of gives "<success>", so a case that should fail but
            // does not is caught here.
            EXPECT_EQ(error_of(envelope), expected) << c.name;
        }
    }
}

// Where a request has two faults, the expected message tells which check runs first. With a
// missing .csv file, passing sheet is refused before the file is read, while the bad delimiter
// "ab" is noticed after the read has failed. For a workbook, delimiter and encoding are refused
// before the file is looked for. The file named just ".csv" is unsupported, because a leading dot
// does not start an extension.
TEST(CsvImport, OrderOfChecksAndDispatch) {
    ScratchFolder folder;
    const std::string missing = folder / "missing.csv";
    // The upper-case name shows that the choice of reader ignores the case of the extension.
    const std::string data_csv = folder.write("UPPER.CSV", "a\n1\n");
    struct Case {
        Json request;
        std::string error;  // "" for success
    } cases[] = {
        // The read failure comes before the delimiter check.
        {{{"file_path", missing}, {"delimiter", "ab"}}, "Could not read " + missing + ": No such file or directory (os error 2)"},
        {{{"file_path", missing}, {"sheet", "x"}}, "A .csv file has no sheets: do not pass sheet"},
        {{{"file_path", data_csv}}, ""},
        // A workbook request with a CSV option fails before the file is looked at.
        {{{"file_path", folder / "missing.xlsx"}, {"encoding", "utf-8"}}, "delimiter and encoding are only for .csv files"},
        {{{"file_path", folder / "missing.XLSX"}, {"delimiter", ","}}, "delimiter and encoding are only for .csv files"},
        {{{"file_path", folder / "missing.ods"}},
         "Could not read " + (folder / "missing.ods") + ": No such file or directory (os error 2)"},
        {{{"file_path", folder / "notes.txt"}},
         "Unsupported file '" + (folder / "notes.txt") + "': file_import reads .xlsx, .xlsm, .xlsb, .xls, .ods and .csv"},
        {{{"file_path", folder / "README"}},
         "Unsupported file '" + (folder / "README") + "': file_import reads .xlsx, .xlsm, .xlsb, .xls, .ods and .csv"},
        {{{"file_path", folder / ".csv"}},
         "Unsupported file '" + (folder / ".csv") + "': file_import reads .xlsx, .xlsm, .xlsb, .xls, .ods and .csv"},
    };
    // An empty expected error stands for success, which error_of reports as "<success>".
    for (const auto& c : cases) EXPECT_EQ(error_of(import(c.request)), c.error.empty() ? "<success>" : c.error) << json::write(c.request);

    // A file named as a workbook that is none: the workbook reader says why.
    const std::string book = folder.write("book.xlsx", "PK");
    // Compared by its start: the words after the last colon are the ZIP reader's own reason and
    // are not pinned here.
    EXPECT_EQ(error_of(import({{"file_path", book}})).rfind("Could not read " + book + ": not a ZIP package: ", 0), 0u);
}

TEST(CsvImport, ArgumentsDecodeAsTheRecord) {
    ScratchFolder folder;
    // The list sent below is file_path, sheet, delimiter, encoding. Semicolons make the
    // delimiter's place matter: read in another order, ";" would arrive as a sheet or an encoding
    // and be refused.
    const std::string path = folder.write("a.csv", "x;y\n1;2\n");
    // The four values in order in place of the object.
    EXPECT_EQ(json::write(data_of(call("file_import", {{"request", {path, nullptr, ";", "utf-8"}}}))),
              R"({"columns":["x","y"],"rows":[{"x":"1","y":"2"}],"sheets":[]})");
    // A known field alone is not enough: without file_path the request is refused while it is
    // decoded, before the rule against sheet for .csv files could apply.
    EXPECT_EQ(error_of(call("file_import", {{"request", {{"sheet", "x"}}}})),
              "rejected: invalid args `request` for command `file_import`: missing field `file_path`");
}

// The reader against Python's csv module on texts with the awkward cases; Python yields an empty record
// for an empty line where ours yields none, so those are left out on its side.
TEST(CsvReader, AgreesWithPythonsCsvModule) {
    // Malformed quoting is included on purpose, since both readers accept it instead of failing. A
    // quote that is never closed runs to the end of the text and takes the line feed with it, a
    // quote in the middle of a field is an ordinary character, and text after a closing quote is
    // added to the field, so "closed"tail reads as closedtail.
    const char* texts[] = {
        "a,b,c\r\n1,2,3\r\n",
        "a,\"b,c\",d\n\"e\"\"f\",g\n",
        "x,\"multi\nline\",y\rnext,row\r\n",
        "unterminated,\"quote\n",
        "mid\"quote,ok\n",
        "\"closed\"tail,z\n",
        "trailing,\n,\n",
        "  spaced  , fields \n",
        "\"\",\"\"\"\"\n",
        "no end",
    };
    ScratchFolder folder;
    for (const char* text : texts) {
        const std::string path = folder.write("in.csv", text);
        // newline='' hands Python the line ends as they are in the file. Without it, the CR LF and
        // CR line ends would be turned into line feeds before the csv module could deal with them.
        const auto python = run_program({"/usr/bin/python3", "-c",
                                         "import csv,json,sys\n"
                                         "f=open(sys.argv[1],newline='',encoding='utf-8')\n"
                                         "print(json.dumps([r for r in csv.reader(f) if r]))",
                                         path});
        // Without Python's answer there is nothing to compare with, so the test stops here and
        // shows Python's error output.
        ASSERT_EQ(python.status, 0) << python.err;
        // Read twice, once counting and once undoing the quotes: both readings agree on every field.
        std::string buffer = text;
        Json ours = Json::array();
        // Both cursors walk the same buffer in step, and for each field the counting one goes
        // first.
        spreadsheet_service::CsvCursor counting(buffer, ','), undoing(buffer, ',');
        while (counting.to_record()) {
            ASSERT_TRUE(undoing.to_record());
            // Both must stand at the same place when a record begins. If one had read a field too
            // far, the comparisons after it would pair up the wrong fields.
            ASSERT_EQ(counting.at(), undoing.at());
            Json& record = ours.emplace_back(Json::array());
            // The body runs before the flag is tested again, so a record has at least one field,
            // and the field marked last ends it.
            for (bool last = false; !last;) {
                const auto counted = counting.field(false);
                const auto field = undoing.field(true);
                // The length counted without undoing the quotes must equal the size of the
                // finished text: """" is four characters in the file but a field of one.
                EXPECT_EQ(counted.length, field.text.size()) << text;
                // The written size is that of the field in the JSON answer. An empty field is
                // written there as null, which is the 4; other fields take the size of their JSON
                // string with its escapes.
                EXPECT_EQ(counted.written, field.text.empty() ? 4 : json::written_string_size(field.text)) << text;
                EXPECT_EQ(counted.last, field.last) << text;
                // The record stores a string of its own, built from the field's text before the
                // cursor moves on.
                record.push_back(std::string(field.text));
                last = field.last;
            }
        }
        // The counting cursor has just run out of records, so the other must have none left
        // either; otherwise it saw more records in the same text.
        EXPECT_FALSE(undoing.to_record()) << text;
        // Comparing the whole list checks the number of records and of fields in each as well as
        // the texts.
        EXPECT_EQ(json::write(ours), json::write(parse(python.out))) << text;
    }
}

}  // namespace
}  // namespace tamrik
