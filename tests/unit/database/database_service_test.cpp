// sqlite_run and sqlite_all through the real dispatcher on real database files: the opener, the checks of
// the statement road in their order, the parameter and row conversions, and SQLite's own failures.
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "database/database_service.hpp"
#include "support/reply.hpp"
#include "support/scratch_folder.hpp"

namespace tamrik {
namespace {

using testing::call_reply;
using testing::parse;
using testing::Reply;
using testing::ScratchFolder;

// A raw connection of the test's own, beside the ones the commands open.
struct RawConnection {
    // sqlite3_open creates a missing file, so a test can build its tables here before any command
    // has touched the path.
    explicit RawConnection(const std::string& path) { sqlite3_open(path.c_str(), &db); }
    // sqlite3_exec finalizes the statements it runs, so none is left to make this close fail. A
    // transaction still open is rolled back, which drops the locks it held.
    ~RawConnection() { sqlite3_close(db); }
    // Runs every statement in the text, where the commands accept one per call, so a whole schema
    // fits in a single string. A failure throws and so ends the test at the setup step, with the
    // SQL and SQLite's message in the text.
    void exec(const std::string& sql) const {
        char* error = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            // The message lives in memory that SQLite allocated: it has to be copied before
            // sqlite3_free, because the exception is built after the buffer is gone.
            std::string text = error ? error : "?";
            sqlite3_free(error);
            throw std::runtime_error(sql + ": " + text);
        }
    }
    // Owned by this struct and closed in its destructor. A copy would hold the same pointer and
    // close it a second time, so keep each object where it was built.
    sqlite3* db = nullptr;
};

// Googletest builds a new fixture for each test, so no test sees the tables or files of another.
// run and all pick the command, call fills in the fixture's database, and call_at does the work of
// building the JSON request and sending it through call_reply. Tests that need another path use
// call_at directly.
class StatementCommands : public ::testing::Test {
protected:
    Reply call(const std::string& cmd, const std::string& query, const std::string& params_json = "null") const {
        return call_at(db, cmd, query, params_json);
    }
    Reply call_at(const std::string& path, const std::string& cmd, const std::string& query,
                  const std::string& params_json = "null") const {
        Json request = Json::object();
        request["database_path"] = path;
        request["query"] = query;
        // The default "null" is parsed too, so `params` is present as a JSON null and not left out
        // of the request.
        request["params"] = parse(params_json);
        Json arguments = Json::object();
        arguments["request"] = std::move(request);
        return call_reply(cmd, arguments);
    }
    Reply run(const std::string& query, const std::string& params = "null") const { return call("sqlite_run", query, params); }
    Reply all(const std::string& query, const std::string& params = "null") const { return call("sqlite_all", query, params); }

    // Writes the tables without going through the commands under test. The connection is a
    // temporary, closed at the end of the statement, so it holds no lock when the first command
    // runs.
    void schema() const {
        RawConnection(db).exec(
            "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT UNIQUE, v);"
            "CREATE TABLE parent(id INTEGER PRIMARY KEY);"
            "CREATE TABLE child(id INTEGER PRIMARY KEY, parent_id INTEGER REFERENCES parent(id));");
    }

    // Must stay declared before db: members are initialized in declaration order, and the
    // initializer of db calls dir.file().
    ScratchFolder dir;
    // This is a path and not yet a file. The malformed request test relies on that when it checks
    // that nothing exists here after its refusals.
    std::string db = dir.file("app.db");
};

// This text and the two after it begin with a space because the tests put the command name in
// front, as in "sqlite_run" + kTransactionText.
const std::string kTransactionText =
    " cannot open or end a transaction: to run several statements all or nothing use "
    "sqliteTransaction(databasePath, async (tx) => { ... })";
const std::string kAttachText = " cannot ATTACH or DETACH databases: each call works on its database_path";
const std::string kSeveralText =
    " runs ONE statement: send each one in its own call, or several all or nothing with sqliteTransaction()";

// The name includes its prefix character as written in the SQL: "?1", ":id", "@name" or "$v".
std::string placeholder_text(const std::string& name) {
    return "Use ? placeholders: params are bound by position, in order ('" + name +
           "' is a named or numbered placeholder)";
}
// The first number is what the statement asks for, the second what the caller sent. For two
// placeholders and params [1], count_text(2, 1) gives "has 2 ? placeholder(s) and params has 1
// value(s)".
std::string count_text(int count, int given) {
    return "The statement has " + std::to_string(count) + " ? placeholder(s) and params has " + std::to_string(given) +
           " value(s): pass one value per ?, in order";
}
// The index counts from 0: for params ["a", {"k": 1}] the object is the second value, so the text
// says params[1].
std::string kind_text(int index, const std::string& kind) {
    return "params[" + std::to_string(index) + "] is " + kind +
           ": SQLite stores text, numbers, true/false and null (JSON.stringify it to store it as text)";
}

// The order shows in cases that break two rules at once. "SELECT ?" without params is both short
// of a value and a read sent to sqlite_run, and must report the count. "SELECT 1; SELEC 2" must
// report the syntax error and not the second statement, while "SELECT 1; BEGIN" must report the
// transaction. Reordering the checks in the service changes these answers.
TEST_F(StatementCommands, RefusalsComeInTheirCheckOrderAndLeaveTheDatabaseUnchanged) {
    schema();
    const std::string insert2 = "INSERT INTO t(name, v) VALUES (?, ?)";
    struct Case {
        const char* cmd;
        std::string query;
        const char* params;
        // Has to be a std::string and not a pointer: many of these texts are joined or built by a
        // helper on the spot, and a pointer into such a temporary would dangle once the array is
        // initialized.
        std::string expected;
    } cases[] = {
        // denials of the authorizer, tested before everything else
        {"sqlite_run", "BEGIN", "null", "sqlite_run" + kTransactionText},
        {"sqlite_run", "COMMIT", "null", "sqlite_run" + kTransactionText},
        {"sqlite_run", "END", "null", "sqlite_run" + kTransactionText},
        {"sqlite_run", "ROLLBACK", "null", "sqlite_run" + kTransactionText},
        {"sqlite_run", "SAVEPOINT s", "null", "sqlite_run" + kTransactionText},
        {"sqlite_run", "RELEASE s", "null", "sqlite_run" + kTransactionText},
        {"sqlite_all", "SELECT 1; BEGIN", "null", "sqlite_all" + kTransactionText},
        {"sqlite_run", "ATTACH 'other.db' AS other", "null", "sqlite_run" + kAttachText},
        {"sqlite_run", "DETACH other", "null", "sqlite_run" + kAttachText},
        {"sqlite_all", "SELECT 1; ATTACH 'other.db' AS other", "null", "sqlite_all" + kAttachText},
        // a second statement, then SQLite's own preparation failures
        {"sqlite_all", "SELECT 1; SELECT 2", "null", "sqlite_all" + kSeveralText},
        {"sqlite_run", "DELETE FROM t; DELETE FROM t", "null", "sqlite_run" + kSeveralText},
        {"sqlite_all", "SELECT 1; SELEC 2", "null", "near \"SELEC\": syntax error"},
        {"sqlite_run", "SELEC 1", "null", "near \"SELEC\": syntax error"},
        {"sqlite_all", "SELECT * FROM nope", "null", "no such table: nope"},
        {"sqlite_all", "SELECT nope FROM t", "null", "no such column: nope"},
        // no statement at all
        {"sqlite_run", "", "null", "sqlite_run: the query has no SQL statement"},
        {"sqlite_all", "  -- only a comment\n /* and another */ ", "null", "sqlite_all: the query has no SQL statement"},
        // placeholders, then their count, then the values
        {"sqlite_all", "SELECT * FROM t WHERE id = ?1", "[1]", placeholder_text("?1")},
        {"sqlite_all", "SELECT * FROM t WHERE id = :id", "[1]", placeholder_text(":id")},
        {"sqlite_all", "SELECT * FROM t WHERE id = ? AND name = @name", "[1, 2]", placeholder_text("@name")},
        {"sqlite_run", "UPDATE t SET v = $v", "[1]", placeholder_text("$v")},
        {"sqlite_run", insert2, "[1]", count_text(2, 1)},
        {"sqlite_run", insert2, "[1, 2, 3]", count_text(2, 3)},
        {"sqlite_run", insert2, "null", count_text(2, 0)},
        {"sqlite_run", "SELECT ?", "null", count_text(1, 0)},  // before the read-only test
        {"sqlite_run", insert2, "[[1], 2]", kind_text(0, "an array")},
        {"sqlite_run", insert2, "[\"a\", {\"k\": 1}]", kind_text(1, "an object")},
        // the kind of statement against the command
        {"sqlite_run", "SELECT 1", "null", "This statement only reads: run it with sqlite_all"},
        {"sqlite_run", "PRAGMA foreign_keys = OFF", "null",
         "sqlite_run: this statement does not change the database file (a PRAGMA setting would only last for this call)"},
        {"sqlite_run", "INSERT INTO t(name) VALUES ('r') RETURNING id", "null",
         "sqlite_run returns {changes, last_insert_rowid}, not rows: write the statement without RETURNING (the id of a "
         "new row is last_insert_rowid)"},
        {"sqlite_all", "PRAGMA user_version = 3", "null",
         "sqlite_all only reads: this statement changes the database, run it with sqlite_run"},
        {"sqlite_all", "CREATE TABLE u(x)", "null",
         "sqlite_all only reads: this statement changes the database, run it with sqlite_run"},
        {"sqlite_all", "INSERT INTO t(name) VALUES ('r') RETURNING id", "null",
         "sqlite_all only reads: this statement changes the database, run it with sqlite_run"},
        {"sqlite_all", "DELETE FROM t", "null",
         "sqlite_all only reads: this statement changes the database, run it with sqlite_run"},
        {"sqlite_all", "PRAGMA foreign_keys = OFF", "null",
         "sqlite_all returns rows and this statement returns none: it is for SELECT and PRAGMA reads"},
    };
    // The cases share one database. They can be added or moved freely as long as each is refused,
    // since a refused statement leaves nothing behind for the next.
    for (const auto& c : cases) {
        Reply reply = call(c.cmd, c.query, c.params);
        EXPECT_FALSE(reply.success()) << c.query;
        EXPECT_EQ(reply.error(), c.expected) << c.cmd << " " << c.query << " " << c.params;
        EXPECT_TRUE(reply.data().is_null());
    }
    // The table started empty, so a count of 0 shows that none of the refused INSERT statements
    // stored its row, including the RETURNING ones that were well formed and would have run on a
    // plain connection.
    EXPECT_EQ(all("SELECT count(*) AS n FROM t").data(), parse(R"([{"n":0}])"));
    EXPECT_EQ(all("PRAGMA user_version").data(), parse(R"([{"user_version":0}])"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("other.db")));
}

TEST_F(StatementCommands, AcceptsTrailingSemicolonsAndComments) {
    // Empty statements between or before semicolons do not count as a second statement, so the
    // query with three semicolons and the one with a leading semicolon still hold one SELECT each.
    for (const char* query : {"SELECT 1 AS one;", "SELECT 1 AS one; -- done", "SELECT 1 AS one;; /* c */ ;", "; SELECT 1 AS one"}) {
        Reply reply = all(query);
        EXPECT_TRUE(reply.success()) << query << ": " << reply.error();
        EXPECT_EQ(reply.data(), parse(R"([{"one":1}])")) << query;
    }
}

// The cases are one story on one database and depend on their order. The first INSERT makes row 1
// and the next one rows 2 to 4, hence 3 changes and last rowid 4. "id > 1" then matches those
// three rows, and the DELETE removes row 4.
TEST_F(StatementCommands, RunAnswersChangesAndLastInsertRowid) {
    struct Case {
        std::string query;
        const char* params;
        const char* expected;
    } cases[] = {
        {"CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT UNIQUE, v)", "[]", R"({"changes":0,"last_insert_rowid":0})"},
        {"INSERT INTO t(name) VALUES (?)", R"(["a"])", R"({"changes":1,"last_insert_rowid":1})"},
        {"INSERT INTO t(name) VALUES (?), (?), (?)", R"(["b","c","d"])", R"({"changes":3,"last_insert_rowid":4})"},
        // each call has a fresh connection: no rowid from earlier calls
        {"UPDATE t SET v = 1 WHERE name = 'none'", "null", R"({"changes":0,"last_insert_rowid":0})"},
        {"UPDATE t SET v = 2 WHERE id > 1", "null", R"({"changes":3,"last_insert_rowid":0})"},
        {"PRAGMA user_version = 3", "null", R"({"changes":0,"last_insert_rowid":0})"},
        {"DELETE FROM t WHERE id = 4", "null", R"({"changes":1,"last_insert_rowid":0})"},
    };
    for (const auto& c : cases) {
        Reply reply = run(c.query, c.params);
        // ASSERT and not EXPECT: once a step has failed, the numbers expected of the later ones no
        // longer mean anything.
        ASSERT_TRUE(reply.success()) << c.query << ": " << reply.error();
        // Comparing the written text also pins the order of the two members, which a comparison of
        // JSON values might let pass.
        EXPECT_EQ(json::write(reply.data()), c.expected) << c.query;
    }
    EXPECT_EQ(all("PRAGMA user_version").data(), parse(R"([{"user_version":3}])"));
    // Row 1 keeps a null v since the UPDATE asked for id > 1, and row 4 is gone.
    EXPECT_EQ(all("SELECT name, v FROM t ORDER BY id").data(),
              parse(R"([{"name":"a","v":null},{"name":"b","v":2},{"name":"c","v":2}])"));
}

TEST_F(StatementCommands, ParametersBecomeSqlValues) {
    // The column has no declared type on purpose: SQLite then stores a value as it was bound. With
    // a TEXT column, the number 42 would be turned into text and typeof would no longer show what
    // the binding did.
    RawConnection(db).exec("CREATE TABLE p(v)");
    struct Case {
        const char* param;
        const char* type;
        // The value expected back, which can differ from the one sent: true returns as 1, and
        // 9223372036854775808, one past the largest 64-bit signed integer, returns as a real. The
        // last text is given a length of 8 (2 bytes for é, 4 for the emoji, the NUL and the x),
        // because without it the string would end at the NUL.
        Json stored;
    } cases[] = {
        {"null", "null", nullptr},
        {"true", "integer", 1},
        {"false", "integer", 0},
        {"42", "integer", 42},
        {"-0", "integer", 0},
        {"-9223372036854775808", "integer", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775807", "integer", std::numeric_limits<std::int64_t>::max()},
        {"9223372036854775808", "real", 9223372036854775808.0},
        {"18446744073709551615", "real", static_cast<double>(std::numeric_limits<std::uint64_t>::max())},
        {"1.5", "real", 1.5},
        {"1e3", "real", 1000.0},
        {"\"text\"", "text", "text"},
        {"\"é😀\\u0000x\"", "text", std::string("é😀\0x", 8)},
    };
    for (const auto& c : cases) {
        // Empties the table so that the read below finds exactly the row of this case at index 0.
        ASSERT_TRUE(run("DELETE FROM p").success());
        // The brackets make the parameter the single element of the params array: 42 is sent as
        // [42].
        Reply insert = run("INSERT INTO p(v) VALUES (?)", std::string("[") + c.param + "]");
        ASSERT_TRUE(insert.success()) << c.param << ": " << insert.error();
        Reply read = all("SELECT typeof(v) AS type, v FROM p");
        ASSERT_TRUE(read.success()) << read.error();
        const Json& row = read.data().at(0);
        EXPECT_EQ(row.at("type"), c.type) << c.param;
        EXPECT_EQ(row.at("v"), c.stored) << c.param;
        // Checks the kind of number and not just its value: 1e3 must come back as the float
        // 1000.0, and 42 must stay an integer.
        EXPECT_EQ(row.at("v").is_number_float(), std::string(c.type) == "real") << c.param;
    }
}

TEST_F(StatementCommands, RowsConvertByStorageClass) {
    RawConnection raw(db);
    // The three rows cover integer, real and null in one column, and text, blob and empty text in
    // the other. The blob x'0102' is expected as base64, "AQI=".
    raw.exec("CREATE TABLE m(a, b); INSERT INTO m VALUES (1, 'x'), (2.5, x'0102'), (NULL, '')");
    struct Case {
        const char* query;
        const char* expected;
    } cases[] = {
        {"SELECT a, b FROM m ORDER BY rowid", R"([{"a":1,"b":"x"},{"a":2.5,"b":"AQI="},{"a":null,"b":""}])"},
        {"SELECT x'00ff' AS blob, x'' AS empty", R"([{"blob":"AP8=","empty":""}])"},
        {"SELECT 2.0 AS whole, 0.1 AS tenth, -1.5e300 AS big", R"([{"whole":2.0,"tenth":0.1,"big":-1.5e300}])"},
        {"SELECT 1e999", R"([{"1e999":0}])"},
        {"SELECT -1e999 AS minus", R"([{"minus":0}])"},
        {"SELECT 9223372036854775807 AS max, -9223372036854775807 - 1 AS min",
         R"([{"max":9223372036854775807,"min":-9223372036854775808}])"},
        {"SELECT 1 AS a, 2 AS b, 3 AS a", R"([{"a":3,"b":2}])"},
        {"SELECT 'é' || char(128512) AS t", R"([{"t":"é😀"}])"},
        {"SELECT * FROM m WHERE a > 100", "[]"},
        {"SELECT name, sql FROM sqlite_schema WHERE type = 'table'", R"j([{"name":"m","sql":"CREATE TABLE m(a, b)"}])j"},
    };
    for (const auto& c : cases) {
        Reply reply = all(c.query);
        ASSERT_TRUE(reply.success()) << c.query << ": " << reply.error();
        // The text form is compared so that 2.0 does not pass for 2 and the order of the columns
        // counts. For a repeated column name the last value wins but stays in the first place: 1
        // AS a, 2 AS b, 3 AS a reads {"a":3,"b":2}. Infinities, which JSON cannot write, are
        // expected as 0.
        EXPECT_EQ(json::write(reply.data()), c.expected) << c.query;
    }
}

TEST_F(StatementCommands, TextThatIsNotUtf8FailsTheWholeRead) {
    RawConnection raw(db);
    // A cast from a blob to TEXT keeps the bytes unchecked, which is how a text that is not UTF-8
    // gets into the table.
    raw.exec("CREATE TABLE w(a, b); INSERT INTO w VALUES ('fine', 'fine'), ('fine', CAST(x'41ff' AS TEXT))");
    // The byte 0xff never occurs in UTF-8. It sits last in both names, so the escaped quote ends
    // the \xff escape, which would otherwise take in any hexadecimal digits that followed.
    raw.exec("CREATE TABLE \"bad\xff\"(\"col\xff\" INTEGER); INSERT INTO \"bad\xff\" VALUES (1)");
    struct Case {
        const char* query;
        const char* expected;
    } cases[] = {
        {"SELECT CAST(x'ff' AS TEXT) AS t", "invalid utf-8 sequence of 1 bytes from index 0 at index 0"},
        {"SELECT 1 AS a, CAST(x'41e282' AS TEXT) AS t", "incomplete utf-8 byte sequence from index 1 at index 1"},
        {"SELECT CAST(x'41e228' AS TEXT) AS t", "invalid utf-8 sequence of 1 bytes from index 1 at index 0"},
        {"SELECT 0, 1, CAST(x'f09f9878' AS TEXT)", "invalid utf-8 sequence of 3 bytes from index 0 at index 2"},
        {"SELECT CAST(x'eda080' AS TEXT) AS surrogate", "invalid utf-8 sequence of 1 bytes from index 0 at index 0"},
        // a later row spoils the rows before it
        {"SELECT a, b FROM w ORDER BY rowid", "invalid utf-8 sequence of 1 bytes from index 1 at index 1"},
        // a column name from a schema written by another program
        {"SELECT * FROM \"bad\xef\xbf\xbd\"", "no such table: bad\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        Reply reply = all(c.query);
        // The first index in these messages is a byte offset in the value, the last one the result
        // column. In x'41e282' byte 0 is fine and e2 82 starts a three-byte sequence that is cut
        // off, so it is "incomplete" from index 1. In x'41e228' the 28 cannot continue the
        // sequence, so the single byte e2 is "invalid".
        EXPECT_EQ(reply.error(), c.expected) << c.query;
    }
    // The page cannot name that table in valid UTF-8, but SELECT * reaches its column name.
    raw.exec("CREATE VIEW v AS SELECT * FROM \"bad\xff\"");
    // The view has a valid name but passes on the column "col\xff". Three good bytes come before
    // the bad one, hence index 3.
    EXPECT_EQ(all("SELECT * FROM v").error(),
              "The name of result column 0 is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 3");
}

TEST_F(StatementCommands, OpeningCreatesFoldersAndNamesWhatFailed) {
    // A regular file where the path needs a folder makes creating the folder fail. The stream is a
    // temporary, so the text is written out and the file closed by the end of this statement.
    std::ofstream(dir.file("blocker")) << "a regular file";
    const std::string dir_path = dir.path().string();
    struct Case {
        std::string path;
        std::string expected;
    } cases[] = {
        {"", "database_path is empty"},
        {"   ", "database_path is empty"},
        {"\t\u3000\u00a0\n", "database_path is empty"},
        {dir.file("blocker/sub/app.db"), "Could not create the folder of the database: Not a directory (os error 20)"},
        {dir_path, "Could not open the database " + dir_path + ": unable to open database file: " + dir_path},
        {"file:" + dir.file("missing.db") + "?mode=ro",
         "Could not open the database file:" + dir.file("missing.db") + "?mode=ro: unable to open database file: file:" +
             dir.file("missing.db") + "?mode=ro"},
    };
    for (const auto& c : cases) {
        // The statement itself is harmless, so an error here can be put down to the opening. Blank
        // paths include those made of Unicode spaces, such as U+3000 and U+00A0.
        Reply reply = call_at(c.path, "sqlite_all", "SELECT 1");
        EXPECT_EQ(reply.error(), c.expected) << "path " << c.path;
    }

    // Missing folders are created, and the file with them even when the statement is then refused.
    const std::string nested = dir.file("data/new/app.db");
    // The refusal depends on the prepared statement, and preparing needs an open connection, so
    // the file is already there when the answer is given.
    EXPECT_EQ(call_at(nested, "sqlite_run", "SELECT 1").error(), "This statement only reads: run it with sqlite_all");
    EXPECT_TRUE(std::filesystem::is_regular_file(nested));
    // A path is used as sent: surrounding spaces are part of the file name.
    const std::string spaced = dir.file(" spaced.db ");
    EXPECT_TRUE(call_at(spaced, "sqlite_run", "CREATE TABLE s(x)").success());
    EXPECT_TRUE(std::filesystem::is_regular_file(spaced));

    // A URI names no folder to create: nothing appears beside the current folder.
    EXPECT_FALSE(std::filesystem::exists("file:"));
    // A URI's options take effect.
    ASSERT_TRUE(run("CREATE TABLE r(x)").success());
    // The file exists by now, so the read-only open succeeds and the failure comes from the write.
    // With missing.db above, mode=ro already failed at the opening, because it does not create
    // files.
    EXPECT_EQ(call_at("file:" + db + "?mode=ro", "sqlite_run", "INSERT INTO r VALUES (1)").error(),
              "attempt to write a readonly database");
}

TEST_F(StatementCommands, ConstraintsAndForeignKeysAnswerSqliteSentences) {
    schema();
    ASSERT_TRUE(run("INSERT INTO t(name) VALUES ('a')").success());
    EXPECT_EQ(run("INSERT INTO t(name) VALUES ('a')").error(), "UNIQUE constraint failed: t.name");
    // A failing multi-row statement undoes its own rows.
    EXPECT_EQ(run("INSERT INTO t(name) VALUES ('b'), ('a')").error(), "UNIQUE constraint failed: t.name");
    // 'b' went in before 'a' hit the UNIQUE rule, so a count of 2 would mean that the failed
    // statement had left a row behind.
    EXPECT_EQ(all("SELECT count(*) AS n FROM t").data(), parse(R"([{"n":1}])"));

    ASSERT_TRUE(run("INSERT INTO parent(id) VALUES (1)").success());
    ASSERT_TRUE(run("INSERT INTO child(parent_id) VALUES (1)").success());
    // SQLite by default does not enforce foreign keys on a new connection, so this error shows
    // that the command's own connection has turned them on.
    EXPECT_EQ(run("INSERT INTO child(parent_id) VALUES (2)").error(), "FOREIGN KEY constraint failed");
    // Parent 1 is still named by the child row inserted above, and the reference declares no ON
    // DELETE action, so the delete is refused.
    EXPECT_EQ(run("DELETE FROM parent WHERE id = 1").error(), "FOREIGN KEY constraint failed");
}

TEST_F(StatementCommands, WriterWaitsForTheBusyTimeoutWhileAnotherConnectionHoldsTheLock) {
    schema();
    RawConnection holder(db);
    // IMMEDIATE takes the write lock at BEGIN. The transaction stays open until the ROLLBACK
    // below, so holder has to live through the whole wait.
    holder.exec("BEGIN IMMEDIATE; INSERT INTO t(name) VALUES ('uncommitted')");
    // Readers see the last committed state meanwhile.
    EXPECT_EQ(all("SELECT count(*) AS n FROM t").data(), parse(R"([{"n":0}])"));
    // A steady clock, so that a change of the system time during the wait cannot distort the
    // measure.
    auto started = std::chrono::steady_clock::now();
    Reply reply = run("INSERT INTO t(name) VALUES ('waits')");
    auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(reply.error(), "database is locked");
    // Just a lower bound: an answer that came at once would mean the busy timeout is not set,
    // while a slow machine may take longer without failing the test.
    EXPECT_GE(waited, std::chrono::milliseconds(4500));
    holder.exec("ROLLBACK");
    // With the lock released the same kind of write succeeds, so the earlier error came from the
    // lock and not from the statement.
    EXPECT_TRUE(run("INSERT INTO t(name) VALUES ('after')").success());
}

TEST_F(StatementCommands, MalformedRequestsAreRejectedBeforeAnythingOpens) {
    struct Case {
        const char* cmd;
        // JSON text, so that a case can have a shape call_at could not build. Pieces that contain
        // t(a)" use the delimiter J, because the characters )" would end a plain raw string.
        std::string arguments;
        std::string expected;
    } cases[] = {
        {"sqlite_run", R"({"request":{"database_path":")" + db + R"(","query":5}})",
         "rejected: invalid args `request` for command `sqlite_run`: invalid type: integer `5`, expected a string"},
        {"sqlite_all", R"({"request":{"query":"SELECT 1"}})",
         "rejected: invalid args `request` for command `sqlite_all`: missing field `database_path`"},
        {"sqlite_all", R"({"request":[")" + db + R"("]})",
         "rejected: invalid args `request` for command `sqlite_all`: invalid length 1, expected struct "
         "SqliteStatementRequest with 3 elements"},
        {"sqlite_run", R"({"request":{"database_path":")" + db + R"(","query":"SELECT 1","params":{"a":1}}})",
         "rejected: invalid args `request` for command `sqlite_run`: invalid type: map, expected a sequence"},
        {"sqlite_run", "{}", "rejected: invalid args `request` for command `sqlite_run`: command sqlite_run missing required key request"},
    };
    for (const auto& c : cases) EXPECT_EQ(call_reply(c.cmd, parse(c.arguments)).error(), c.expected) << c.arguments;
    // Opening creates a missing file, so its absence shows that the requests were turned down
    // before any connection was opened.
    EXPECT_FALSE(std::filesystem::exists(db));

    // Texts the page's JSON.stringify never writes, sent as they stand: an array that leaves `params` off,
    // and a field given twice (which of the two statements would run?).
    const Case raw[] = {
        {"sqlite_run", R"({"request":[")" + db + R"J(","CREATE TABLE t(a)"]})J",
         "rejected: invalid args `request` for command `sqlite_run`: invalid length 2, expected struct "
         "SqliteStatementRequest with 3 elements"},
        {"sqlite_run", R"({"request":{"database_path":")" + db + R"J(","query":"SELECT 1","query":"CREATE TABLE t(a)"}})J",
         "rejected: invalid args `request` for command `sqlite_run`: duplicate field `query`"},
        {"sqlite_all", R"({"request":{"database_path":")" + db + R"(","params":[],"query":"SELECT 1","params":[1]}})",
         "rejected: invalid args `request` for command `sqlite_all`: duplicate field `params`"},
    };
    // Goes through call_command with the text as it stands. Parsing it into a JSON value first, as
    // the loop above does, could drop the repeated field before the command ever saw it.
    for (const auto& c : raw) EXPECT_EQ(testing::call_command(c.cmd, c.arguments).printed(), c.expected) << c.arguments;
    EXPECT_FALSE(std::filesystem::exists(db));

    // The array form with all three values, params null.
    Reply positional = call_reply("sqlite_all", parse(R"({"request":[")" + db + R"(","SELECT 1 AS one",null]})"));
    // The array gives the values in the order database_path, query, params. This call is accepted
    // and opens the database, so it has to come after the checks that the file does not exist.
    EXPECT_EQ(positional.data(), parse(R"([{"one":1}])"));
}

// The DOM rows (for callers that look at the values) and the JSON text rows (the commands' answer) are
// the same conversion.
TEST(RowConversion, DomAndTextAgree) {
    // An in-memory database belongs to its connection, so both conversions have to read through
    // this one handle; a second open would find no table m.
    auto db = database_service::open_connection(":memory:");
    ASSERT_TRUE(db);
    ASSERT_FALSE(database_service::execute_plain(
        db->get(), "CREATE TABLE m(a, b); INSERT INTO m VALUES (1, 'x\"\\\t\u00e9'), (2.5, x'0102'), (NULL, '')"));
    for (const char* query : {"SELECT a, b FROM m ORDER BY rowid", "SELECT 1e999, -0.0 AS z, 0.1 AS t",
                              "SELECT 1 AS a, 2 AS b, 3 AS a", "SELECT x'' AS e, x'00ff' AS b", "SELECT * FROM m WHERE 0",
                              "SELECT 1, CAST(x'41ff' AS TEXT)", "SELECT ?"}) {
        // Just "SELECT ?" has a placeholder to fill; the other queries must get an empty list, or
        // the number of values would not match.
        const std::vector<Json> params = std::string(query) == "SELECT ?" ? std::vector<Json>{Json(7)} : std::vector<Json>{};
        auto dom = database_service::query_rows(db->get(), query, params, database_service::kSqliteAllLabels);
        auto text = database_service::query_rows_text(db->get(), query, params, database_service::kSqliteAllLabels);
        // Both roads must agree on failure as well as on success, which is tested before either
        // result is used.
        ASSERT_EQ(dom.has_value(), text.has_value()) << query;
        if (dom) {
            EXPECT_EQ(json::write(*dom), *text) << query;
        } else {
            // Reached by the query with the text x'41ff': a caller must get the same message
            // whichever form of rows it asked for.
            EXPECT_EQ(dom.error(), text.error()) << query;
        }
    }
}

TEST_F(StatementCommands, ManyMegabytesOfRowsComeBackWhole) {
    // The recursive query counts from 1 to 40000, and the printf pads each number with zeros to
    // 200 characters, which makes 8,000,000 bytes of text before any JSON around it.
    RawConnection(db).exec(
        "CREATE TABLE big(id INTEGER PRIMARY KEY, text TEXT);"
        "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 40000)"
        "INSERT INTO big SELECT i, printf('%0200d', i) FROM c");
    Reply reply = all("SELECT id, text FROM big ORDER BY id");
    ASSERT_TRUE(reply.success()) << reply.error();
    ASSERT_EQ(reply.data().size(), 40000u);
    // With the ids in order, the last one being 40000 together with the right row count shows that
    // the end of the answer was not cut off.
    EXPECT_EQ(reply.data().back().at("id"), 40000);
    EXPECT_EQ(reply.data().back().at("text").get<std::string>().size(), 200u);
}

// The texts the other database roads quote; the offset of a missing table is what this engine reports.
TEST(SqliteFailureTexts, ErrorAndDisplayTexts) {
    auto db = database_service::open_connection(":memory:");
    ASSERT_TRUE(db);
    sqlite3_exec(db->get(), "CREATE TABLE t(x)", nullptr, nullptr, nullptr);
    struct Case {
        std::string sql;
        std::string error_text;
        std::string display_text;
    } cases[] = {
        {"SELECT FROM t", "near \"FROM\": syntax error", "near \"FROM\": syntax error in SELECT FROM t at offset 7"},
        {"SELECT nope FROM t", "no such column: nope", "no such column: nope in SELECT nope FROM t at offset 7"},
        // SQLite 3.40 points at no position for a missing table; later engines give one.
        {"SELECT * FROM nope", "no such table: nope", "no such table: nope"},
    };
    for (const auto& c : cases) {
        // sqlite3_prepare_v2 leaves this null when it fails, as it does in each case here; the
        // Statement made from it then has nothing to hold.
        sqlite3_stmt* raw = nullptr;
        int rc = sqlite3_prepare_v2(db->get(), c.sql.c_str(), -1, &raw, nullptr);
        database_service::Statement statement(raw);
        ASSERT_NE(rc, SQLITE_OK) << c.sql;
        // Called right after the failed prepare, with no other call on the connection in between,
        // because SQLite keeps its message and offset for the latest call. The SQL is passed along
        // for the display text to quote.
        auto failure = database_service::failure_of(db->get(), rc, &c.sql);
        EXPECT_EQ(database_service::sqlite_error_text(failure), c.error_text) << c.sql;
        // Offsets count bytes from 0: "SELECT " is seven bytes long, so the word after it is at
        // offset 7. Without a position the display text is the plain message and leaves out the
        // SQL.
        EXPECT_EQ(database_service::sqlite_display_text(failure), c.display_text) << c.sql;
    }
    database_service::SqliteFailure silent;
    // An extended code with no message set. 517 is 5 + 2 * 256: the low byte 5 is SQLITE_BUSY,
    // whose standard sentence is "database is locked".
    silent.code = SQLITE_BUSY_SNAPSHOT;
    EXPECT_EQ(database_service::sqlite_error_text(silent), "Error code 517: database is locked");
}

}  // namespace
}  // namespace tamrik
