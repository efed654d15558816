// Workbook cells to JSON (dates, times, durations, ISO texts, error codes) and rows to records (header
// row, blank rows, titles made unique).
#include <cmath>
#include <limits>
#include <tuple>

#include <gtest/gtest.h>

#include "documents/spreadsheets/spreadsheet_service_records.hpp"
#include "documents/spreadsheets/workbook.hpp"
#include "support/reply.hpp"

namespace tamrik::spreadsheet_service {
namespace {

using testing::parse;

// Days from 1899-12-30 to 2024-01-15, and from 1904-01-01 to the same day.
constexpr double kJan15 = 45306;
constexpr double kJan15On1904 = 43844;

TEST(CellToJson, EachKindOfCell) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        Cell cell;
        Json expected;
    } cases[] = {
        {std::monostate{}, nullptr},
        {std::int64_t{-7}, -7},
        {2.5, 2.5},
        {nan, nullptr},
        {inf, nullptr},
        {-inf, nullptr},
        {std::string(" text "), " text "},
        {true, true},
        {false, false},
        {DateTimeSerial{kJan15}, "2024-01-15"},
        {DateTimeSerial{kJan15 + 0.5}, "2024-01-15T12:00:00"},
        {DateTimeSerial{kJan15 + 0.5 + 0.4 / 86400}, "2024-01-15T12:00:00"},  // milliseconds not shown
        {DateTimeSerial{kJan15On1904, false, true}, "2024-01-15"},
        {DateTimeSerial{0.5}, "12:00:00"},
        {DateTimeSerial{0}, "00:00:00"},
        {DateTimeSerial{1.5, true}, "36:00:00"},
        {DateTimeSerial{100.25, true}, "2406:00:00"},
        {DateTimeSerial{59}, "1900-02-28"},
        {DateTimeSerial{60}, "1900-02-28"},
        {DateTimeSerial{61}, "1900-03-01"},
        {DateTimeSerial{1}, "1900-01-01"},
        {DateTimeSerial{2958465}, "9999-12-31"},
        {DateTimeSerial{2958466}, "+10000-01-01"},
        {DateTimeSerial{1e9}, "1000000000"},         // beyond the calendar: the serial itself
        {DateTimeSerial{1e300}, "1" + std::string(300, '0')},
        {DateTimeSerial{123456789.5}, "123456789.5"},
        {IsoDateTime{"2024-01-15T00:00:00"}, "2024-01-15"},
        {IsoDateTime{"2024-01-15T10:30:00.250"}, "2024-01-15T10:30:00"},
        {IsoDateTime{"2024-01-15T00:00:00.000"}, "2024-01-15"},
        {IsoDateTime{"2024-01-15"}, "2024-01-15"},
        {IsoDuration{"PT36H10M5S"}, "36:10:05"},
        {IsoDuration{"PT1M30.5S"}, "00:01:31"},
        {IsoDuration{"PT"}, "00:00:00"},
        {IsoDuration{"PT1H2H"}, "02:00:00"},  // a later run replaces the earlier
        {IsoDuration{"PT0.5H"}, "00:30:00"},
        {IsoDuration{"P1DT2H"}, "P1DT2H"},
        {IsoDuration{"PT5"}, "PT5"},
        {IsoDuration{"PTH"}, "PTH"},
        {IsoDuration{"PT1..5S"}, "PT1..5S"},
        {IsoDuration{"PT-1H"}, "PT-1H"},
        {IsoDuration{"PT1,5S"}, "PT1,5S"},
        {IsoDuration{"pt1H"}, "pt1H"},
        {CellError::Div0, "#DIV/0!"},
        {CellError::NA, "#N/A"},
        {CellError::Name, "#NAME?"},
        {CellError::Null, "#NULL!"},
        {CellError::Num, "#NUM!"},
        {CellError::Ref, "#REF!"},
        {CellError::Value, "#VALUE!"},
        {CellError::GettingData, "#DATA!"},
    };
    for (const auto& c : cases) EXPECT_EQ(json::write(cell_to_json(c.cell)), json::write(c.expected)) << json::write(c.expected);
    // Integers stay integers and floating numbers floating.
    EXPECT_TRUE(cell_to_json(std::int64_t{3}).is_number_integer());
    EXPECT_TRUE(cell_to_json(3.0).is_number_float());
}

// A text cell, plain or shared by many cells, is written as its JSON text; any other cell as its JSON value.
TEST(WriteCell, TextsWhereTheyAreHeldAndOtherCellsAsTheirValues) {
    const SharedText shared = share_text("two \"words\"\n");
    struct Case {
        Cell cell;
        const char* json;
    } cases[] = {
        {std::string("a\u00e9"), "\"a\u00e9\""}, {shared, R"("two \"words\"\n")"}, {std::int64_t{1}, "1"},
        {CellError::Ref, R"("#REF!")"}, {DateTimeSerial{0.5, false, false}, R"("12:00:00")"}, {std::monostate{}, "null"},
    };
    for (const auto& c : cases) {
        std::string out;
        write_cell_to(out, c.cell);
        EXPECT_EQ(out, c.json);
    }
    EXPECT_EQ(shared.text.use_count(), 2);  // the case's copy shares the text, it does not hold its own
}

TEST(UniqueTitle, GeneratedNamesTakePartToo) {
    struct Case {
        std::vector<std::string> titles;
        const char* columns;
    } cases[] = {
        {{"A", "A_1", "A"}, R"(["A","A_1","A_2"])"},
        {{"A", "A", "A_1"}, R"(["A","A_1","A_1_1"])"},
        {{"A", "A", "A", "A"}, R"(["A","A_1","A_2","A_3"])"},
        {{"a", "A"}, R"(["a","A"])"},
        {{"A_2", "A", "A", "A"}, R"(["A_2","A","A_1","A_3"])"},
        {{"", "", "__EMPTY_1", ""}, R"(["__EMPTY","__EMPTY_1","__EMPTY_1_1","__EMPTY_2"])"},
        {{"q\"x", "q\"x"}, R"(["q\"x","q\"x_1"])"},
    };
    for (const auto& c : cases) {
        AnswerBudget budget;
        ColumnNames names(0, budget);
        for (const auto& title : c.titles) ASSERT_FALSE(names.add(title));
        std::string columns;
        names.take().write_columns(columns);
        EXPECT_EQ(columns, c.columns) << c.titles.size();
    }
}

// Names are told apart however many there are: the table that finds them grows as they come.
TEST(UniqueTitle, ManyNamesStayDistinct) {
    AnswerBudget budget;
    ColumnNames names(1, budget);
    for (int i = 0; i < 100000; ++i) ASSERT_FALSE(names.add(i % 2 ? "x" : std::to_string(i / 2)));
    const RecordLayout layout = names.take();
    ASSERT_EQ(layout.columns(), 100000u);
    EXPECT_EQ(layout.key(0), R"("0":)");
    EXPECT_EQ(layout.key(1), R"("x":)");
    EXPECT_EQ(layout.key(3), R"("x_1":)");
    EXPECT_EQ(layout.key(99999), R"("x_49999":)");
}

TEST(TitleText, NumbersBooleansAndStructures) {
    struct Case {
        const char* cell;
        const char* title;
    } cases[] = {
        {"2024.0", "2024"}, {"-3.0", "-3"},      {"1.5", "1.5"},       {"1e15", "1000000000000000.0"},
        {"999999999999999.0", "999999999999999"}, {"12345678901234567890", "12345678901234567890"},
        {"-0.0", "0"},      {"7", "7"},          {"true", "true"},     {"false", "false"},
        {"null", ""},       {"\" x \"", " x "},  {"[1,\"a\"]", "[1,\"a\"]"}, {"{\"k\":null}", "{\"k\":null}"},
    };
    for (const auto& c : cases) EXPECT_EQ(title_text(parse(c.cell)), c.title) << c.cell;
}

TEST(RowsToRecords, HeaderBlankRowsAndWidth) {
    struct Case {
        const char* rows;
        const char* columns;
        const char* records;
    } cases[] = {
        // Rows before the header are dropped, blank rows skipped, short rows padded with null.
        {R"([["",""],["Name","Name",null],["Ann","Bob",5],[null,"",null],["Cid"]])", R"(["Name","Name_1","__EMPTY"])",
         R"([{"Name":"Ann","Name_1":"Bob","__EMPTY":5},{"Name":"Cid","Name_1":null,"__EMPTY":null}])"},
        // A single space is not blank; an empty text becomes null; false and 0 stay.
        {R"([["a","b"],["x",""],["",""],[" ",false],[0,null]])", R"(["a","b"])",
         R"([{"a":"x","b":null},{"a":" ","b":false},{"a":0,"b":null}])"},
        // A data row wider than the header gets __EMPTY titles.
        {R"([["a"],["1","2","3"]])", R"(["a","__EMPTY","__EMPTY_1"])", R"([{"a":"1","__EMPTY":"2","__EMPTY_1":"3"}])"},
        // Numeric titles.
        {R"([[2024.0,1.5,1e15,7],[1,2,3,4]])", R"(["2024","1.5","1000000000000000.0","7"])", R"([{"2024":1,"1.5":2,"1000000000000000.0":3,"7":4}])"},
        // Only a header.
        {R"([["a","b"]])", R"(["a","b"])", "[]"},
        // Nothing but blanks, or nothing at all.
        {R"([["",""],[null]])", "[]", "[]"},
        {"[]", "[]", "[]"},
        {R"([[],["x"]])", R"(["x"])", "[]"},
    };
    // The rows as cells of the kinds their JSON values stand for.
    auto to_cell = [](const Json& value) -> Cell {
        if (value.is_string()) return value.get<std::string>();
        if (value.is_boolean()) return value.get<bool>();
        if (value.is_number_integer()) return value.get<std::int64_t>();
        if (value.is_number()) return value.get<double>();
        return std::monostate{};
    };
    // Each case is met row by row, then row by row from the last row back, each row from its last cell:
    // the cells are laid out by their places, not by when the reader met them.
    for (const auto& c : cases)
        for (const bool backwards : {false, true}) {
            const Json rows = parse(c.rows);
            AnswerBudget budget;
            SheetCells cells(budget);
            for (std::size_t k = 0; k < rows.size(); ++k) {
                const std::size_t i = backwards ? rows.size() - 1 - k : k;
                for (std::size_t m = 0; m < rows[i].size(); ++m) {
                    const std::size_t j = backwards ? rows[i].size() - 1 - m : m;
                    ASSERT_FALSE(cells.add(i, j, to_cell(rows[i][j]))) << c.rows;
                }
            }
            auto range = cells.take_range();
            ASSERT_TRUE(range.has_value()) << c.rows;
            const auto made = range.value().layout(budget);
            ASSERT_TRUE(made.has_value()) << c.rows;
            std::string columns, records;
            made.value().write_columns(columns);
            const std::size_t count = range.value().rows() == 0 ? 0 : range.value().rows() - 1;
            const auto value = [&](std::size_t i, std::size_t j, std::string& out) { range.value().write_value(i + 1, j, out); };
            EXPECT_FALSE(write_records(records, made.value(), count, value, kMaxAnswerBytes)) << c.rows;
            EXPECT_EQ(columns, c.columns) << c.rows << (backwards ? " backwards" : "");
            EXPECT_EQ(records, c.records) << c.rows << (backwards ? " backwards" : "");
        }
}

// Of two cells at one place, the one the reader met later is the value.
TEST(RowsToRecords, TheLaterCellAtAPlaceWins) {
    AnswerBudget budget;
    SheetCells cells(budget);
    for (const auto& [row, column, text] : {std::tuple{0, 0, "a"}, {1, 0, "first"}, {0, 1, "b"}, {1, 0, "second"}})
        ASSERT_FALSE(cells.add(row, column, std::string(text)));
    auto range = cells.take_range();
    ASSERT_TRUE(range.has_value());
    const auto layout = range.value().layout(budget);
    ASSERT_TRUE(layout.has_value());
    std::string records;
    const auto value = [&](std::size_t i, std::size_t j, std::string& out) { range.value().write_value(i + 1, j, out); };
    EXPECT_FALSE(write_records(records, layout.value(), 1, value, kMaxAnswerBytes));
    EXPECT_EQ(records, R"([{"a":"second","b":null}])");
}

// The records' writer stops once its text passes the end it is given, whatever a budget let through: by
// no more than the one value it was writing.
TEST(SpreadsheetRecords, WriterStopsAtItsEnd) {
    AnswerBudget budget;
    ColumnNames names(1000, budget);
    ASSERT_FALSE(names.add("a"));
    const RecordLayout layout = names.take();
    std::string out;
    const auto value = [&](std::size_t, std::size_t, std::string& text) { json::write_string_to(text, std::string(100, 'x')); };
    const auto refused = write_records(out, layout, 1000, value, 5000);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->text, answer_too_large());
    EXPECT_GT(out.size(), 5000u);
    EXPECT_LE(out.size(), 5000u + 102);
}

}  // namespace
}  // namespace tamrik::spreadsheet_service
