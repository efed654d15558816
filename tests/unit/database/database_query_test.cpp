// sqlite_query and the query-built commands through the real dispatcher on real database files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/log_capture.hpp"
#include "support/reply.hpp"
#include "support/scratch_folder.hpp"
#include "support/sqlite_fixture.hpp"

namespace tamrik {
namespace {

using testing::error_of;
using testing::reply;
using testing::sqlite_exec;
using testing::sqlite_scalar;

// Several cases expect this same refusal, whether the statement kind is unsupported, a comment
// comes first or the text is blank.
const std::string kRefusedClass =
    "sqlite_query only allows SELECT/INSERT/UPDATE/DELETE/WITH/PRAGMA queries. Use the appropriate function for "
    "other operations.";

// GoogleTest builds a new fixture object for each test, so each one starts with its own folder and
// database. Rows left by one test cannot reach another, but the cases inside one test share the
// file.
class GuardedQueryCommand : public ::testing::Test {
protected:
    // The UNIQUE column gives tests a simple way to make a write fail: inserting the same value
    // twice.
    void SetUp() override { sqlite_exec(db, "CREATE TABLE t (id INTEGER PRIMARY KEY, a UNIQUE, note TEXT)"); }

    // Null params leave the field out of the request, whereas an empty array is still sent. An
    // empty path selects the fixture's database, so a request that really carries an empty path
    // has to be written by hand.
    Json query(const std::string& sql, const Json& params = nullptr, const std::string& path = "") {
        Json request{{"database_path", path.empty() ? db : path}, {"query", sql}};
        if (!params.is_null()) request["params"] = params;
        return reply("sqlite_query", json::write(Json{{"request", request}}));
    }

    // Must stay above db: members are initialised in declaration order, and db asks this folder
    // for its path.
    testing::ScratchFolder dir;
    std::string db = dir.file("app.db");
};

TEST_F(GuardedQueryCommand, Answers) {
    // A table without rows makes the expected last_insert_id certain: the first row gets rowid 1.
    sqlite_exec(db, "CREATE TABLE empty_rowid (v)");
    // Results show how rows become JSON. A repeated column name keeps the last value, so 1 and 2
    // both named a give 2. The blob 00 ff becomes base64 "AP8=", and infinity becomes 0. Only an
    // INSERT reports last_insert_id; the UPDATE returns affected_rows alone.
    struct Case {
        const char* sql;
        Json params;
        const char* data;  // compact JSON of data, or null when error_prefix applies
        // The prefix names the stage that failed: prepare, read, write or row parsing. Offsets
        // count from zero, so nope in "SELECT nope" is at 7. For x'41FF' the byte 41 is a valid A
        // and FF at index 1 is not; the closing "at index 0" is the column.
        std::string error;
    } cases[] = {
        {"  select 1 as x", nullptr, R"([{"x":1}])", ""},
        {"SELECT 1 AS a, 2 AS a, 3 AS b", nullptr, R"([{"a":2,"b":3}])", ""},
        {"SELECT 1;  ;; ", nullptr, R"([{"1":1}])", ""},
        {"SELECT x'00ff' AS b, 1.0 AS r, 1e999 AS inf, NULL AS n", nullptr, R"([{"b":"AP8=","r":1.0,"inf":0,"n":null}])", ""},
        {"INSERT INTO empty_rowid VALUES (?)", Json::array({5}), R"([{"affected_rows":1,"last_insert_id":1}])", ""},
        {"UPDATE t SET a = 1 WHERE id = 99", nullptr, R"([{"affected_rows":0}])", ""},
        {"PRAGMA user_version", nullptr, R"([{"user_version":0}])", ""},
        {"REPLACE INTO t VALUES (1, 1, '')", nullptr, nullptr, kRefusedClass},
        {"EXPLAIN SELECT 1", nullptr, nullptr, kRefusedClass},
        {"-- note\nSELECT 1", nullptr, nullptr, kRefusedClass},
        {"   ", nullptr, nullptr, kRefusedClass},
        {"UPDATE t SET note = 'please drop me'", nullptr, nullptr,
         "sqlite_query detected forbidden keyword 'DROP'. Use the appropriate function for this operation."},
        {"WITH", nullptr, nullptr, "Failed to prepare statement: incomplete input"},
        {"SELECT 1;\nDROP TABLE t", nullptr, nullptr, "Failed to prepare statement: Multiple statements provided"},
        {"SELECT nope FROM t", nullptr, nullptr, "Failed to prepare statement: no such column: nope in SELECT nope FROM t at offset 7"},
        {"SELECT ?", Json::array({1, 2}), nullptr, "Query execution failed: Wrong number of parameters passed to query. Got 2, needed 1"},
        {"SELECT ?, ?", nullptr, nullptr, "Query execution failed: Wrong number of parameters passed to query. Got 0, needed 2"},
        {"SELECT :a, $b", Json::array({1, 2, 3, 4}), nullptr, "Query execution failed: Wrong number of parameters passed to query. Got 4, needed 2"},
        {"DELETE FROM t WHERE id = ?", Json::array(), nullptr, "Write execution failed: Wrong number of parameters passed to query. Got 0, needed 1"},
        {"SELECT CAST(x'41FF' AS TEXT)", nullptr, nullptr, "Row parsing failed: invalid utf-8 sequence of 1 bytes from index 1 at index 0"},
    };
    // The cases run in order against one database, so a case that stores rows would affect those
    // after it.
    for (const auto& c : cases) {
        auto envelope = query(c.sql, c.params);
        if (c.data) {
            EXPECT_EQ(envelope["success"], true) << c.sql << ": " << error_of(envelope);
            // Comparing the written text and not the parsed values also fixes key order and number
            // form, such as 1.0 staying a real.
            EXPECT_EQ(json::write(envelope["data"]), c.data) << c.sql;
        } else {
            EXPECT_EQ(error_of(envelope), c.error) << c.sql;
            EXPECT_TRUE(envelope["data"].is_null()) << c.sql;
        }
    }
    EXPECT_EQ(kRefusedClass.size(), 124u);
    EXPECT_EQ(sqlite_scalar(db, "SELECT count(*) FROM sqlite_master WHERE name = 't'"), "1");  // DROP never ran
}

TEST_F(GuardedQueryCommand, ParameterConversion) {
    // typeof shows which storage class SQLite received. The aliases are needed because equal
    // column names collapse into one key, which would leave only the last typeof result.
    auto envelope = query("SELECT typeof(?) AS c1, typeof(?) AS c2, typeof(?) AS c3, typeof(?) AS c4, typeof(?) AS c5, ? AS c6, "
                          "? AS c7, ? AS c8, typeof(?) AS c9",
                          json::parse(R"([true, null, [1], {"k": 1}, 18446744073709551615, 1.5, -5, "text",
                                          18446744073709551616])", nullptr)
                              .value());
    // Stops the test on failure, since the loop below reads the first row of data.
    ASSERT_EQ(envelope["success"], true) << error_of(envelope);
    std::string values;
    for (const auto& [key, value] : envelope["data"][0].items()) values += json::write(value) + " ";
    // Arrays and objects are bound as null. So is 18446744073709551615, which fits an unsigned
    // 64-bit number but not SQLite's signed one. One more no longer fits any 64-bit integer, is
    // parsed as a floating-point number and arrives as real.
    EXPECT_EQ(values, R"("integer" "null" "null" "null" "null" 1.5 -5 "text" "real" )");
    // JSON true is stored as the integer 1 and does not come back as a boolean. Without an alias
    // the column takes the expression's text, here "?", as its name.
    EXPECT_EQ(json::write(query("SELECT ?", Json::array({true}))["data"]), R"([{"?":1}])");
}

// The steps build on each other: the first insert leaves a row behind, the second collides with
// it, and the WITH statement removes it.
TEST_F(GuardedQueryCommand, WritesThatKeepTheirEffect) {
    // A RETURNING write fails, but the step already stored the row.
    EXPECT_EQ(error_of(query("INSERT INTO t (a) VALUES (7) RETURNING id")),
              "Write execution failed: Execute returned results - did you mean to call query?");
    // An error reply is no proof that nothing was written: the row is there although the caller
    // was told the write failed.
    EXPECT_EQ(sqlite_scalar(db, "SELECT count(*) FROM t WHERE a = 7"), "1");
    EXPECT_EQ(error_of(query("INSERT INTO t (a) VALUES (7)")), "Write execution failed: UNIQUE constraint failed: t.a");
    // A WITH statement is always a read, even when its body deletes.
    EXPECT_EQ(json::write(query("WITH x AS (SELECT 7) DELETE FROM t WHERE a IN (SELECT * FROM x)")["data"]), "[]");
    // The empty list above looks like a query that found nothing, so only counting the rows shows
    // that the delete took effect.
    EXPECT_EQ(sqlite_scalar(db, "SELECT count(*) FROM t"), "0");
}

TEST_F(GuardedQueryCommand, FilesAndFolders) {
    // Has to start before the first query, because the records are later checked by position from
    // the beginning.
    testing::LogCapture capture;
    // Neither of the two folders exists yet, so the command must create the whole chain before
    // SQLite can create the file.
    const std::string fresh = dir.file("new/deeper/fresh.db");
    EXPECT_EQ(json::write(query("SELECT 1 AS one", nullptr, fresh)["data"]), R"([{"one":1}])");
    EXPECT_TRUE(std::filesystem::is_regular_file(fresh));
    // Written out as raw JSON because the query helper would replace an empty path with the
    // fixture's database.
    EXPECT_EQ(json::write(reply("sqlite_query", R"({"request":{"database_path":"","query":"SELECT 2 AS two"}})")["data"]),
              R"([{"two":2}])");

    // A URI file name opens through SQLite; the text before its last slash is no folder to create here.
    EXPECT_EQ(json::write(query("SELECT 3 AS three", nullptr, "file:" + dir.file("uri.db") + "?mode=rwc")["data"]),
              R"([{"three":3}])");
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.file("uri.db")));
    // Splitting the URI at its last slash as if it were a plain path would leave a folder named
    // "file:" in the working directory.
    EXPECT_FALSE(std::filesystem::exists("file:"));

    // A regular file stands where a folder is needed, so creating the directory fails before any
    // database is opened.
    dir.write("plain", "not a folder");
    // rfind with start position 0 can match only at the beginning, which makes it a prefix test.
    // The rest of the message comes from the system and is left unchecked.
    EXPECT_EQ(error_of(query("SELECT 1", nullptr, dir.file("plain/x.db"))).rfind("Failed to create database directory: ", 0), 0u);
    // Here the path itself is a folder. Its parent exists, so the directory step passes and the
    // failure comes from opening.
    EXPECT_EQ(error_of(query("SELECT 1", nullptr, dir.path().string())).rfind("Failed to open database: ", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(dir.file("refused.db")));
    // The reply is ignored; what counts is that the keyword filter runs before the path is
    // touched, so a refused query creates no file. The call also produces the last log record
    // checked below.
    query("UPDATE t SET note = ' drop '", nullptr, dir.file("refused.db"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("refused.db")));

    auto lines = capture.texts("database_service");
    // Guards the indexed reads below. It is a lower bound because the queries in between add
    // records that are not checked here.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "info Executing SQLite query: SELECT 1 AS one");
    EXPECT_EQ(lines[1], "info Database file " + fresh + " does not exist, will be created automatically");
    EXPECT_EQ(lines[2], "info SQLite query completed, 1 rows returned");
    // The log record adds the query text after the refusal, while the reply to the caller holds
    // the refusal alone.
    EXPECT_EQ(lines.back(), "error sqlite_query detected forbidden keyword 'DROP'. Use the appropriate function for "
                            "this operation. Query: UPDATE t SET note = ' drop '");
}

TEST_F(GuardedQueryCommand, WriteLogRecords) {
    testing::LogCapture capture;
    // Sent in lower case to show that the log keeps the caller's spelling, although the statement
    // is recognised in its upper-cased form.
    query("insert into t (a) values (1)");
    query("UPDATE t SET note = 'x'");
    // Repeats the value 1 in the UNIQUE column, so this write fails and leaves an error record in
    // place of a completion record.
    query("INSERT INTO t (a) VALUES (1)");
    std::vector<std::string> expected = {
        "info Executing SQLite query: insert into t (a) values (1)",
        "info SQLite INSERT completed, 1 rows affected, last_id=1",
        "info Executing SQLite query: UPDATE t SET note = 'x'",
        "info SQLite write completed, 1 rows affected",
        "info Executing SQLite query: INSERT INTO t (a) VALUES (1)",
        "error Write execution failed: UNIQUE constraint failed: t.a",
    };
    // Comparing the whole list also rules out extra records, such as the one about a missing file:
    // SetUp has already created the database.
    EXPECT_EQ(capture.texts("database_service"), expected);
}

// Reuses the folder, the database path and the query helper, but its SetUp replaces the inherited
// one, so table t does not exist in these tests.
class QueryBuiltCommands : public GuardedQueryCommand {
protected:
    // The odd table names test which ones a listing hides. sqlite1 and SQLiteData are left out, in
    // either case, while plain sqlite has nothing after the prefix and stays. The view and the
    // index are there to show that neither counts as a table.
    void SetUp() override {
        sqlite_exec(db,
                    "CREATE TABLE people (id INTEGER PRIMARY KEY, name TEXT, age INTEGER, note TEXT);"
                    "INSERT INTO people (name, age) VALUES ('Ann', 31), ('Bob', 25), ('Cy', 40);"
                    "CREATE TABLE Users (x); CREATE TABLE sqlite (x); CREATE TABLE sqlite1 (x);"
                    "CREATE TABLE SQLiteData (x); CREATE TABLE apple (x); CREATE VIEW v AS SELECT 1;"
                    "CREATE INDEX people_age ON people (age)");
    }
    // The request is taken by value, so adding the path does not change the caller's case, which
    // is printed when a check fails.
    Json select(Json request) {
        request["database_path"] = db;
        return reply("sqlite_select", json::write(Json{{"request", request}}));
    }
    // Serves the commands that name one table. Listing tables does not fit, as it takes
    // databasePath at the top level with no request object around it.
    Json schema(const char* cmd, const std::string& table, const std::string& path = "") {
        return reply(cmd, json::write(Json{{"request", {{"database_path", path.empty() ? db : path}, {"table_name", table}}}}));
    }
};

TEST_F(QueryBuiltCommands, Select) {
    // In the first case the ages above 30 are 40 and 31 in descending order, so offset 1 with
    // limit 1 yields Ann. A limit of -1 means no bound in SQLite, so offset 2 skips two rows and
    // leaves Cy. Without a limit the offset is dropped and all three names return.
    struct Case {
        Json request;
        const char* data;
        const char* error;
    } cases[] = {
        {{{"table_name", "people"}, {"columns", {"name"}}, {"where_conditions", " age > 30 "}, {"order_by", "age DESC"},
          {"limit", 1}, {"offset", 1}},
         R"([{"name":"Ann"}])", nullptr},
        {{{"table_name", "people"}, {"columns", {"id", "name"}}, {"limit", -1}, {"offset", 2}}, R"([{"id":3,"name":"Cy"}])", nullptr},
        {{{"table_name", "people"}, {"columns", {"name"}}, {"offset", 2}, {"order_by", "id"}},
         R"([{"name":"Ann"},{"name":"Bob"},{"name":"Cy"}])", nullptr},
        {{{"table_name", "people"}, {"order_by", ""}}, nullptr,
         "Failed to prepare statement: incomplete input"},
        {{{"table_name", "people"}, {"columns", Json::array()}}, nullptr,
         "Failed to prepare statement: near \"FROM\": syntax error in SELECT  FROM people at offset 8"},
        {{{"table_name", "people"}, {"where_conditions", "note = 'please drop me'"}}, nullptr,
         "sqlite_query detected forbidden keyword 'DROP'. Use the appropriate function for this operation."},
        {{{"table_name", "people"}, {"columns", {"a;b"}}}, nullptr, "Invalid column name"},
        {{{"table_name", "peo-ple"}}, nullptr, "Invalid table name"},
    };
    for (const auto& c : cases) {
        auto envelope = select(c.request);
        if (c.data) {
            EXPECT_EQ(json::write(envelope["data"]), c.data) << c.request;
        } else {
            // Errors come from two places: a refused name is reported by the builder, and the rest
            // by the guarded query that runs the built text. That query's filter also sees the
            // condition, hence the refusal of 'please drop me'. In "SELECT  FROM people" the two
            // spaces put FROM at offset 8.
            EXPECT_EQ(error_of(envelope), c.error) << c.request;
        }
    }
}

// Three calls, three depths: the first succeeds, the second fails while preparing and the third is
// refused by the builder. They leave four, four and one records. The guarded query's own records
// sit between the opening and closing ones of the select command.
TEST_F(QueryBuiltCommands, SelectLogRecords) {
    testing::LogCapture capture;
    select({{"table_name", "people"}, {"columns", {"name"}}, {"where_conditions", "id = 1"}});
    select({{"table_name", "people"}, {"order_by", ""}});
    // Only the opening record is expected, since the refusal comes before any query runs and adds
    // no error record of its own.
    select({{"table_name", "bad name"}});
    std::vector<std::string> expected = {
        "info SQLite SELECT: table='people', db='" + db + "', columns=Some([\"name\"]), where=Some(\"id = 1\")",
        "info Executing SQLite query: SELECT name FROM people WHERE id = 1",
        "info SQLite query completed, 1 rows returned",
        "info SQLite SELECT SUCCESS: table='people', rows_returned=1",
        "info SQLite SELECT: table='people', db='" + db + "', columns=None, where=None",
        "info Executing SQLite query: SELECT * FROM people ORDER BY ",
        "error Failed to prepare statement: incomplete input",
        "error SQLite SELECT ERROR: table='people', error='Failed to prepare statement: incomplete input'",
        "info SQLite SELECT: table='bad name', db='" + db + "', columns=None, where=None",
    };
    EXPECT_EQ(capture.texts("database_service"), expected);
}

TEST_F(QueryBuiltCommands, Schema) {
    EXPECT_EQ(json::write(reply("sqlite_list_tables", json::write(Json{{"databasePath", db}}))["data"]),
              R"(["Users","apple","people","sqlite"])");
    // Listing tables creates a missing database and its folder just as a query does, and then
    // reports no tables.
    const std::string fresh = dir.file("made/here.db");
    EXPECT_EQ(json::write(reply("sqlite_list_tables", json::write(Json{{"databasePath", fresh}}))["data"]), "[]");
    EXPECT_TRUE(std::filesystem::is_regular_file(fresh));

    // The lookup is case-sensitive, unlike table names in SQLite's own statements: "users" is not
    // found although Users exists.
    struct Case {
        const char* table;
        const char* exists;
    } cases[] = {{"Users", "true"}, {"users", "false"}, {"v", "false"}, {"people", "true"}, {"people_age", "false"}};
    for (const auto& c : cases)
        EXPECT_EQ(json::write(schema("sqlite_table_exists", c.table)["data"]), c.exists) << c.table;

    auto info = schema("sqlite_get_table_info", "people");
    // Guards the access by index below; people has the four columns id, name, age and note.
    ASSERT_EQ(info["data"].size(), 4u);
    // cid counts from zero, so the second entry is the name column with cid 1.
    EXPECT_EQ(json::write(info["data"][1]), R"({"cid":1,"name":"name","type":"TEXT","notnull":0,"dflt_value":null,"pk":0})");
    // An unknown table gives an empty list and no error, so a caller cannot learn from success
    // alone that the table exists.
    EXPECT_EQ(json::write(schema("sqlite_get_table_info", "missing")["data"]), "[]");

    // Both commands check the name before they touch the path: a bad name must leave even the
    // parent folder uncreated.
    for (const char* cmd : {"sqlite_table_exists", "sqlite_get_table_info"}) {
        EXPECT_EQ(error_of(schema(cmd, "no such", dir.file("untouched/x.db"))), "Invalid table name") << cmd;
        EXPECT_FALSE(std::filesystem::exists(dir.file("untouched"))) << cmd;
    }
    // The path is an existing folder, so opening fails; only the fixed start of the message is
    // compared.
    EXPECT_EQ(error_of(reply("sqlite_list_tables", json::write(Json{{"databasePath", dir.path().string()}})))
                  .rfind("Failed to open database: ", 0),
              0u);
}

}  // namespace
}  // namespace tamrik
