// The builder statement runner and the builder commands (row changes, schema changes, table creation,
// row insertion) through the real dispatcher on real database files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "database/database_runner.hpp"
#include "support/log_capture.hpp"
#include "support/reply.hpp"
#include "support/scratch_folder.hpp"
#include "support/sqlite_fixture.hpp"

namespace tamrik {
namespace {

using database_service::execute_internal;
using testing::error_of;
using testing::reply;
using testing::sqlite_exec;
using testing::sqlite_scalar;

// Gives each test its own scratch folder and database file, so changes made by one test never
// reach another. Tests either hand SQL straight to execute_internal or send a request through
// call, then read the file back with scalar, which checks what was stored independently of the
// reply.
class BuilderCommands : public ::testing::Test {
protected:
    // The rows get ids 1 (Ann, 30) and 2 (Bob, 40), which the tests below rely on. The columns age
    // and invalid_column have no declared type, so SQLite keeps each bound value's own type and
    // typeof can show how a JSON value was converted. The UNIQUE name supplies the constraint
    // failures.
    void SetUp() override {
        sqlite_exec(db,
                    "CREATE TABLE people (id INTEGER PRIMARY KEY, name TEXT UNIQUE, age, invalid_column);"
                    "INSERT INTO people (name, age) VALUES ('Ann', 30), ('Bob', 40)");
    }
    // Fills in the fixture's database only when the request has no database_path key, so a test
    // can aim at another file by naming one. The request is taken by value, so the added key does
    // not leak into the caller's case table, and it travels as JSON text, just as a page would
    // send it.
    Json call(const char* cmd, Json request) {
        if (!request.contains("database_path")) request["database_path"] = db;
        return reply(cmd, json::write(Json{{"request", request}}));
    }
    std::string scalar(const std::string& sql) { return sqlite_scalar(db, sql); }

    // Must stay declared before db: members are initialised in declaration order, and db's
    // initialiser calls dir.file.
    testing::ScratchFolder dir;
    std::string db = dir.file("app.db");
};

// The cases share one database and run in order, so each starts from what the previous ones left.
// Ages go 30 and 40, then 31 and 41, then 1 and 1. The failing statements change nothing, except
// the RETURNING case, which reports an error although its row is gone.
TEST_F(BuilderCommands, RunnerOutcomes) {
    struct Case {
        const char* sql;
        Json params;
        std::string error;  // empty: success
        // Compared only when the statement succeeds, so the failing cases leave it at 0.
        std::uint64_t affected = 0;
    } cases[] = {
        {"UPDATE people SET age = age + 1", Json::array(), "", 2},
        {"UPDATE people SET age = 1;  \n", Json::array(), "", 2},
        {"UPDATE people SET age = 2; DELETE FROM people", Json::array(), "SQL execution failed: Multiple statements provided"},
        {"UPDATE people SET age = ? WHERE id = ?", Json::array({1}),
         "SQL execution failed: Wrong number of parameters passed to query. Got 1, needed 2"},
        {"UPDATE people SET name = 'Bob'", Json::array(), "SQL execution failed: UNIQUE constraint failed: people.name"},
        {"DELETE FROM people WHERE id = 1 RETURNING id", Json::array(),
         "SQL execution failed: Execute returned results - did you mean to call query?"},
        {"UPDATE nowhere SET a = 1", Json::array(), "SQL execution failed: no such table: nowhere"},
        {"SELEC 1", Json::array(), "SQL execution failed: near \"SELEC\": syntax error in SELEC 1 at offset 0"},
    };
    for (const auto& c : cases) {
        // The parameters are bound by position. The case with two placeholders and one value shows
        // that a count mismatch is reported as an error rather than the missing value being taken
        // as NULL.
        auto result = execute_internal(db, c.sql, c.params.get<std::vector<Json>>());
        EXPECT_EQ(result.error.value_or(""), c.error) << c.sql;
        EXPECT_EQ(result.success, c.error.empty()) << c.sql;
        if (result.success) {
            EXPECT_EQ(result.affected_rows, c.affected) << c.sql;
        }
    }
    // Neither statement of the pair ran (no age 2, a row left), and the RETURNING delete happened.
    EXPECT_EQ(scalar("SELECT group_concat(id || ':' || age) FROM people"), "2:1");
}

// Values without a direct SQLite counterpart do not fail the statement: they are stored as NULL.
// That covers arrays, objects and integers above the signed 64-bit maximum, while a boolean
// becomes the integer 1.
TEST_F(BuilderCommands, RunnerLenientConversion) {
    sqlite_exec(db, "CREATE TABLE v (a, b, c, d, e, f, g)");
    // The two large integers sit on either side of what SQLite can hold. 18446744073709551615 is
    // 2^64 - 1 and does not fit a signed 64-bit integer, while -9223372036854775808 is the
    // smallest value that does and must come back digit for digit.
    auto params = json::parse(R"([true, 18446744073709551615, 1.5, [1], {"k": 1}, "text", -9223372036854775808])", nullptr);
    auto result = execute_internal(db, "INSERT INTO v VALUES (?, ?, ?, ?, ?, ?, ?)", params->get<std::vector<Json>>());
    ASSERT_TRUE(result.success) << result.error.value_or("");
    // Joining NULL with || makes the whole result NULL, so the columns expected to be NULL (b, d
    // and e) contribute only their typeof. The others add their value as well, which gives pieces
    // such as integer1 and real1.5.
    EXPECT_EQ(scalar("SELECT typeof(a)||a||' '||typeof(b)||' '||typeof(c)||c||' '||typeof(d)||' '||typeof(e)||' '||"
                     "typeof(f)||f||' '||g FROM v"),
              "integer1 null real1.5 null null texttext -9223372036854775808");
}

TEST_F(BuilderCommands, RunnerFoldersAndRecords) {
    // Has to exist before the first runner call, because the indexes checked at the end count from
    // that call's opening record.
    testing::LogCapture capture;
    // Neither a nor a/b exists yet, so success here means the runner created the missing parent
    // folders as well as the file.
    const std::string fresh = dir.file("a/b/fresh.db");
    EXPECT_TRUE(execute_internal(fresh, "CREATE TABLE t (x)").success);
    EXPECT_TRUE(std::filesystem::is_regular_file(fresh));
    EXPECT_TRUE(execute_internal("", "CREATE TABLE t (x)").success);  // a private temporary database

    // A folder cannot be opened as a database file. Only the start of the message is compared:
    // rfind with position 0 can match nowhere but at the beginning, and the rest of the text is
    // left open.
    auto folder = execute_internal(dir.path().string(), "CREATE TABLE t (x)");
    EXPECT_EQ(folder.error.value_or("").rfind("Failed to open database: ", 0), 0u) << folder.error.value_or("");
    // A regular file stands where the path needs a folder, so creating plain/sub fails with error
    // 20 before SQLite is asked to open anything. This gives a different message from the failed
    // open above.
    dir.write("plain", "x");
    auto blocked = execute_internal(dir.file("plain/sub/x.db"), "CREATE TABLE t (x)");
    EXPECT_EQ(blocked.error.value_or(""), "Failed to create database directory: Not a directory (os error 20)");

    EXPECT_TRUE(execute_internal(db, "UPDATE people SET age = 0 WHERE id = 1").success);
    auto lines = capture.texts("database_service");
    // Stops the test here if the count is off, since the indexed reads below would otherwise run
    // past the end of the vector.
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], "info SQLite EXECUTE INTERNAL: sql='CREATE TABLE t (x)', db='" + fresh + "'");
    EXPECT_EQ(lines[1], "info SQLite EXECUTE SUCCESS: affected_rows=0, last_insert_id=0");
    EXPECT_EQ(lines[5].rfind("error Failed to open database: ", 0), 0u);
    EXPECT_EQ(lines[7], "error Failed to create database directory: Not a directory (os error 20)");
    // SQLite keeps the last insert id per connection. The fixture's rows were inserted through
    // another one, so an update reports 0 here and not 2.
    EXPECT_EQ(lines[9], "info SQLite EXECUTE SUCCESS: affected_rows=1, last_insert_id=0");
}

// The lock is released only after execute_internal has returned, in the same thread, so the delete
// can never get through. The test checks the final error and the surviving rows, not how long the
// call waited.
TEST_F(BuilderCommands, RunnerWaitsForALockThenFails) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
    // Takes ownership at once, so the connection is closed even if the next assertion ends the
    // test early.
    std::unique_ptr<sqlite3, testing::SqliteCloser> holder(raw);
    // An exclusive transaction keeps other connections from writing to the file until it ends,
    // which is what the delete runs into.
    ASSERT_EQ(sqlite3_exec(holder.get(), "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    auto result = execute_internal(db, "DELETE FROM people");
    EXPECT_EQ(result.error.value_or(""), "SQL execution failed: database is locked");
    // The lock has to go before the count, because scalar reads the same file through a separate
    // call and could be locked out too.
    sqlite3_exec(holder.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    EXPECT_EQ(scalar("SELECT count(*) FROM people"), "2");
}

TEST_F(BuilderCommands, UpdateRefusesABadColumnKeyBeforeAnythingRuns) {
    // On this table a stand-in column name would exist, so the value must not be written anywhere.
    auto envelope = call("sqlite_update", {{"table_name", "people"},
                                           {"data", {{"age", 99}, {"bad-key", "oops"}}},
                                           {"where_conditions", "id = 1"}});
    EXPECT_EQ(error_of(envelope), "Invalid column name: bad-key");
    // Looks for both halves of the request. The valid age must be missing as well, since one bad
    // key refuses the whole update and not just its own column.
    EXPECT_EQ(scalar("SELECT count(*) FROM people WHERE invalid_column IS NOT NULL OR age = 99"), "0");

    // Points at a folder that does not exist. As opening a database creates missing folders, the
    // absence of none afterwards proves that the column check came before any file access. The
    // update is confirmed, so the missing WHERE clause cannot be the reason for the refusal.
    const std::string untouched = dir.file("none/x.db");
    EXPECT_EQ(error_of(call("sqlite_update", {{"database_path", untouched}, {"table_name", "people"},
                                              {"data", {{"a b", 1}}}, {"confirm_update_all", true}})),
              "Invalid column name: a b");
    EXPECT_FALSE(std::filesystem::exists(dir.file("none")));
}

// The cases run in order on one table. Bob is deleted first, so the first truncate finds one row
// and the second finds none, which still counts as success. A blank condition is treated like a
// missing one and needs the confirmation flag, for which null counts as not given.
TEST_F(BuilderCommands, RowChanges) {
    struct Case {
        const char* cmd;
        Json request;
        // Exactly one of data and error is set in each case; a null data pointer marks a case that
        // must fail.
        const char* data;
        const char* error;
    } cases[] = {
        {"sqlite_update", {{"table_name", "people"}, {"data", {{"name", "Ann"}, {"age", 31}}}, {"where_conditions", " id = 1\n"}},
         R"({"affected_rows":1})", nullptr},
        {"sqlite_update", {{"table_name", "people"}, {"data", {{"age", 1}}}, {"where_conditions", "id = 7"}, {"confirm_update_all", false}},
         R"({"affected_rows":0})", nullptr},
        {"sqlite_update", {{"table_name", "people"}, {"data", {{"age", 1}}}, {"where_conditions", " "}, {"confirm_update_all", nullptr}},
         nullptr, "UPDATE without WHERE clause requires confirm_update_all: true"},
        {"sqlite_update", {{"table_name", "people"}, {"data", Json::object()}, {"confirm_update_all", true}}, nullptr,
         "No data provided for update"},
        {"sqlite_update", {{"table_name", "people"}, {"data", {{"age", 1}}}, {"where_conditions", "id = ?"}}, nullptr,
         "SQL execution failed: Wrong number of parameters passed to query. Got 1, needed 2"},
        {"sqlite_update", {{"table_name", "order"}, {"data", {{"age", 1}}}, {"confirm_update_all", true}}, nullptr,
         "SQL execution failed: near \"order\": syntax error in UPDATE order SET age = ? at offset 7"},
        {"sqlite_delete", {{"table_name", "people"}, {"where_conditions", "id = 1; DROP TABLE people"}}, nullptr,
         "SQL execution failed: Multiple statements provided"},
        {"sqlite_delete", {{"table_name", "people"}}, nullptr, "DELETE without WHERE clause requires confirm_delete_all=true"},
        {"sqlite_delete", {{"table_name", "people"}, {"where_conditions", "name = 'Bob'"}}, R"({"affected_rows":1})", nullptr},
        {"sqlite_truncate_table", {{"table_name", "nowhere"}}, nullptr,
         "SQL execution failed: no such table: nowhere"},
        {"sqlite_truncate_table", {{"table_name", "people"}}, R"({"affected_rows":1})", nullptr},
        {"sqlite_truncate_table", {{"table_name", "people"}}, R"({"affected_rows":0})", nullptr},
    };
    for (const auto& c : cases) {
        auto envelope = call(c.cmd, c.request);
        if (c.data) {
            // Compares the written text of the reply, so an extra field or a different number
            // format would fail too.
            EXPECT_EQ(json::write(envelope["data"]), c.data) << c.cmd << " " << c.request << ": " << error_of(envelope);
        } else {
            // The expected texts show where a refusal arises. Missing data and missing
            // confirmation are caught by the command itself. A keyword such as order passes the
            // name check and is rejected by SQLite, at offset 7, right after "UPDATE ". A ? inside
            // the condition adds a placeholder with no value behind it, hence one parameter given
            // and two needed.
            EXPECT_EQ(error_of(envelope), c.error) << c.cmd << " " << c.request;
        }
    }
    // Truncating removes rows and keeps the table. This also confirms that the DROP TABLE appended
    // to a delete condition did not run.
    EXPECT_EQ(scalar("SELECT count(*) FROM sqlite_master WHERE name = 'people'"), "1");
}

// With the flag set and no condition, update and delete reach both rows. The values also pass
// through the lenient conversion: null and an array are stored as NULL, and so is an integer above
// the signed 64-bit range.
TEST_F(BuilderCommands, ConfirmedChangesReachEveryRow) {
    auto update = call("sqlite_update", {{"table_name", "people"},
                                         {"data", {{"age", nullptr}, {"invalid_column", {1, 2}}}},
                                         {"confirm_update_all", true}});
    EXPECT_EQ(json::write(update["data"]), "{\"affected_rows\":2}") << error_of(update);
    // The row count in the reply cannot show what was written, so the table is read to confirm
    // that the array became NULL and not some text form of itself.
    EXPECT_EQ(scalar("SELECT count(*) FROM people WHERE age IS NULL AND invalid_column IS NULL"), "2");
    sqlite_exec(db, "UPDATE people SET name = id");
    auto values = call("sqlite_update", {{"table_name", "people"},
                                         {"data", {{"age", 1.5}, {"invalid_column", 18446744073709551615ull}}},
                                         {"where_conditions", "id = 1"}});
    EXPECT_EQ(scalar("SELECT typeof(age)||age||typeof(invalid_column) FROM people WHERE id = 1"), "real1.5null");
    EXPECT_EQ(json::write(call("sqlite_delete", {{"table_name", "people"}, {"confirm_delete_all", true}})["data"]),
              R"({"affected_rows":2})");
}

// Pins the exact log lines and their order across four calls, which write 1, 5, 4 and 4 lines. The
// opening record comes before validation, so the refused first call still leaves one line, with
// the quote in its key escaped.
TEST_F(BuilderCommands, RowChangeRecords) {
    testing::LogCapture capture;
    call("sqlite_update", {{"table_name", "people"}, {"data", {{"age", 1}, {"na\"me", 2}}}, {"where_conditions", nullptr}});
    call("sqlite_update", {{"table_name", "people"}, {"data", {{"age", 1}}}, {"confirm_update_all", true}});
    // The opening record shows the condition as received, with its leading space, while the
    // statement that runs has it trimmed: WHERE id = 1.
    call("sqlite_delete", {{"table_name", "nowhere"}, {"where_conditions", " id = 1"}});
    call("sqlite_truncate_table", {{"table_name", "people"}});
    // The command's own error line carries the runner's full message with its prefix. The runner's
    // line just before it has the bare SQLite text.
    const std::string sql_error = "SQL execution failed: no such table: nowhere";
    std::vector<std::string> expected = {
        "info SQLite UPDATE: table='people', db='" + db + "', fields=[\"age\", \"na\\\"me\"], where=None",
        "info SQLite UPDATE: table='people', db='" + db + "', fields=[\"age\"], where=None",
        "warning SQLite UPDATE ALL: Updating all records in table 'people' (confirmed)",
        "info SQLite EXECUTE INTERNAL: sql='UPDATE people SET age = ?', db='" + db + "'",
        "info SQLite EXECUTE SUCCESS: affected_rows=2, last_insert_id=0",
        "info SQLite UPDATE SUCCESS: table='people', affected_rows=2",
        "info SQLite DELETE: table='nowhere', db='" + db + "', where=Some(\" id = 1\")",
        "info SQLite EXECUTE INTERNAL: sql='DELETE FROM nowhere WHERE id = 1', db='" + db + "'",
        "error SQLite EXECUTE ERROR: no such table: nowhere",
        "error SQLite DELETE ERROR: table='nowhere', error='" + sql_error + "'",
        "info SQLite TRUNCATE TABLE: table='people', db='" + db + "'",
        "info SQLite EXECUTE INTERNAL: sql='DELETE FROM people', db='" + db + "'",
        "info SQLite EXECUTE SUCCESS: affected_rows=2, last_insert_id=0",
        "info SQLite TRUNCATE SUCCESS: table='people', rows_deleted=2",
    };
    EXPECT_EQ(capture.texts("database_service"), expected);
}

// The cases form a chain, so their order matters. An index is created, then dropped, and the later
// drops meet a missing index. The table is renamed to folk, so dropping people fails without
// if_exists and succeeds with it. Reordering or removing a case changes what the following ones
// find.
TEST_F(BuilderCommands, SchemaChanges) {
    using Cols = std::vector<std::string>;
    struct Case {
        const char* cmd;
        Json request;
        // The success text says what was asked, not what changed: creating an index that exists,
        // or dropping one that is gone, gives the usual message when the matching flag is set.
        const char* data;
        const char* error;  // a prefix of the error text
    } cases[] = {
        {"sqlite_create_index", {{"index_name", "ix"}, {"table_name", "people"}, {"columns", Cols{"age", "name"}}, {"unique", true}},
         "Index 'ix' created on table 'people'", nullptr},
        {"sqlite_create_index", {{"index_name", "ix"}, {"table_name", "people"}, {"columns", Cols{"age"}}, {"if_not_exists", true}},
         "Index 'ix' created on table 'people'", nullptr},
        {"sqlite_create_index", {{"index_name", "ix"}, {"table_name", "people"}, {"columns", Cols{"age"}}},
         nullptr, "SQL execution failed: index ix already exists"},
        {"sqlite_create_index", {{"index_name", "iy"}, {"table_name", "people"}, {"columns", Cols{}}},
         nullptr, "SQL execution failed: near \")\": syntax error"},
        {"sqlite_create_index", {{"index_name", "select"}, {"table_name", "people"}, {"columns", Cols{"age"}}},
         nullptr, "SQL execution failed: near \"select\": syntax error"},
        {"sqlite_drop_index", {{"index_name", "ix"}}, "Index 'ix' dropped successfully", nullptr},
        {"sqlite_drop_index", {{"index_name", "ix"}}, nullptr, "SQL execution failed: no such index: ix"},
        {"sqlite_drop_index", {{"index_name", "ix"}, {"if_exists", true}}, "Index 'ix' dropped successfully", nullptr},
        {"sqlite_add_column", {{"table_name", "people"}, {"column_name", "note"}, {"column_definition", ""}},
         "Column 'note' added to table 'people'", nullptr},
        {"sqlite_add_column", {{"table_name", "people"}, {"column_name", "must"}, {"column_definition", "TEXT NOT NULL"}},
         nullptr, "SQL execution failed: Cannot add a NOT NULL column with default value NULL"},
        {"sqlite_drop_column", {{"table_name", "people"}, {"column_name", "note"}}, "Column 'note' dropped from table 'people'", nullptr},
        {"sqlite_rename_table", {{"old_name", "people"}, {"new_name", "folk"}}, "Table 'people' renamed to 'folk'", nullptr},
        {"sqlite_rename_table", {{"old_name", "folk"}, {"new_name", "bad name"}}, nullptr, "Invalid table name"},
        {"sqlite_drop_table", {{"table_name", "people"}}, nullptr, "SQL execution failed: no such table: people"},
        {"sqlite_drop_table", {{"table_name", "people"}, {"if_exists", true}}, "Table 'people' dropped successfully", nullptr},
        {"sqlite_drop_table", {{"table_name", "folk"}, {"if_exists", nullptr}}, "Table 'folk' dropped successfully", nullptr},
    };
    for (const auto& c : cases) {
        auto envelope = call(c.cmd, c.request);
        if (c.data) {
            EXPECT_EQ(envelope["data"], c.data) << c.cmd << " " << c.request << ": " << error_of(envelope);
        } else {
            // A prefix is enough here because SQLite may add the statement and an offset after its
            // message, as the records in the next test show.
            EXPECT_EQ(error_of(envelope).rfind(c.error, 0), 0u) << c.cmd << " " << c.request << ": " << error_of(envelope);
            EXPECT_TRUE(envelope["data"].is_null());
        }
    }
    // Only folk was left to drop, so zero tables proves both that the rename moved the table and
    // that the last drop, with if_exists null, really ran.
    EXPECT_EQ(scalar("SELECT count(*) FROM sqlite_master WHERE type = 'table'"), "0");
}

// The three calls write 1, 4 and 4 lines. The bad index name is refused after its opening record,
// so no statement is logged and no folder is made. The last call names folk and therefore depends
// on the rename before it.
TEST_F(BuilderCommands, SchemaChangeRecords) {
    testing::LogCapture capture;
    const std::string untouched = dir.file("none/x.db");
    call("sqlite_create_index", {{"database_path", untouched}, {"index_name", "i x"}, {"table_name", "t"}, {"columns", {"a"}}});
    call("sqlite_rename_table", {{"old_name", "people"}, {"new_name", "folk"}});
    // The column is missing, so SQLite reports where it stands in the statement: "ALTER TABLE folk
    // DROP COLUMN " is 29 characters long, hence offset 29.
    call("sqlite_drop_column", {{"table_name", "folk"}, {"column_name", "nope"}});
    std::vector<std::string> expected = {
        "info SQLite CREATE INDEX: index='i x', table='t', db='" + untouched + "'",
        "info SQLite RENAME TABLE: 'people' -> 'folk', db='" + db + "'",
        "info SQLite EXECUTE INTERNAL: sql='ALTER TABLE people RENAME TO folk', db='" + db + "'",
        "info SQLite EXECUTE SUCCESS: affected_rows=0, last_insert_id=0",
        "info SQLite RENAME TABLE SUCCESS: 'people' -> 'folk'",
        "info SQLite DROP COLUMN: table='folk', column='nope', db='" + db + "'",
        "info SQLite EXECUTE INTERNAL: sql='ALTER TABLE folk DROP COLUMN nope', db='" + db + "'",
        "error SQLite EXECUTE ERROR: no such column: \"nope\" in ALTER TABLE folk DROP COLUMN nope at offset 29",
        "error SQLite DROP COLUMN ERROR: SQL execution failed: no such column: \"nope\" in ALTER TABLE folk DROP COLUMN nope at offset 29",
    };
    EXPECT_EQ(capture.texts("database_service"), expected);
    EXPECT_FALSE(std::filesystem::exists(dir.file("none")));
}

// Each key of the columns object is a column name or the start of a table constraint, and its
// value is the text that follows. A constraint may also sit entirely in the key with an empty
// value, as the CHECK entry does.
TEST_F(BuilderCommands, TableCreation) {
    const std::string fresh = dir.file("new/tables.db");
    // Passing null stands for a flag the caller left unset. For this command that means IF NOT
    // EXISTS is added, unlike sqlite_create_index, where leaving the flag out makes a second
    // creation fail.
    auto create = [&](Json columns, Json if_not_exists = nullptr) {
        return call("sqlite_create_table", {{"database_path", fresh}, {"table_name", "users"}, {"columns", columns},
                                            {"if_not_exists", if_not_exists}});
    };
    // Columns keep the page's order, constraints after them.
    auto made = create({{"name", "TEXT NOT NULL"}, {"id", "INTEGER"}, {"age", "INTEGER NOT NULL DEFAULT 0"},
                        {"PRIMARY KEY", "(id)"}, {"CHECK (age >= 0)", ""}});
    EXPECT_EQ(made["success"], true) << error_of(made);
    // Success carries no payload here, unlike the other schema commands, which return a sentence.
    EXPECT_TRUE(made["data"].is_null());
    EXPECT_EQ(sqlite_scalar(fresh, "SELECT group_concat(name) FROM pragma_table_info('users')"), "name,id,age");
    EXPECT_EQ(create({{"other", "TEXT"}})["success"], true);  // IF NOT EXISTS by default: unchanged
    EXPECT_EQ(create({{"other", "TEXT"}}, true)["success"], true);
    // Only an explicit false drops IF NOT EXISTS from the statement and lets the clash surface.
    // Offset 13 is where users begins, after "CREATE TABLE ".
    EXPECT_EQ(error_of(create({{"other", "TEXT"}}, false)),
              "SQL execution failed: table users already exists in CREATE TABLE users (other TEXT) at offset 13");
    // Still the three original columns: neither of the two successful repeats added or replaced
    // anything.
    EXPECT_EQ(sqlite_scalar(fresh, "SELECT count(*) FROM pragma_table_info('users')"), "3");
    // An empty column set is not refused beforehand but reaches SQLite as (). The closing bracket
    // is character 34 of the statement, which is the offset reported.
    EXPECT_EQ(error_of(call("sqlite_create_table", {{"table_name", "empty"}, {"columns", Json::object()}})),
              "SQL execution failed: near \")\": syntax error in CREATE TABLE IF NOT EXISTS empty () at offset 34");
    // The table already exists, so without the name check this call would have succeeded silently.
    // The valid first column does not save the request.
    EXPECT_EQ(error_of(create({{"ok", "TEXT"}, {"first name", "TEXT"}})), "Invalid column name: first name");

    // Starts only now, so the records of the calls above stay out of the comparison.
    testing::LogCapture capture;
    call("sqlite_create_table", {{"table_name", "logs"}, {"columns", {{"id", "INTEGER"}, {"UNIQUE", "(id)"}}}});
    call("sqlite_create_table", {{"table_name", "bad name"}, {"columns", {{"id", "INTEGER"}}}});
    std::vector<std::string> expected = {
        "info SQLite CREATE TABLE: table='logs', db='" + db + "', columns=[\"id\", \"UNIQUE\"]",
        "info SQLite EXECUTE INTERNAL: sql='CREATE TABLE IF NOT EXISTS logs (id INTEGER, UNIQUE (id))', db='" + db + "'",
        "info SQLite EXECUTE SUCCESS: affected_rows=0, last_insert_id=0",
        "info SQLite CREATE TABLE SUCCESS: table='logs' created successfully",
        "info SQLite CREATE TABLE: table='bad name', db='" + db + "', columns=[\"id\"]",
    };
    EXPECT_EQ(capture.texts("database_service"), expected);
}

// Follows the reported id, the conversion of values, the order of the checks and the side effects
// on disk. Insert errors start with "Database error: " rather than the runner's "SQL execution
// failed: ".
TEST_F(BuilderCommands, Insertion) {
    // A WITHOUT ROWID table has no row id for SQLite to remember, so an insert into kv reports id
    // 0 even though its row was added.
    sqlite_exec(db, "CREATE TABLE kv (k TEXT PRIMARY KEY, v) WITHOUT ROWID; CREATE TABLE types (a, b, c, d, e, f)");
    // An empty path means no database_path is set here, and call then fills in the fixture's
    // database.
    auto insert = [&](const std::string& table, Json data, const std::string& path = "") {
        Json request{{"table_name", table}, {"data", data}};
        if (!path.empty()) request["database_path"] = path;
        return call("sqlite_insert", request);
    };
    // Ann and Bob hold ids 1 and 2, so the next row gets 3. When the data supplies the id itself,
    // as with 40 below, that value is reported back.
    EXPECT_EQ(json::write(insert("people", {{"name", "Cy"}, {"age", 5}})["data"]), R"({"id":3,"affected_rows":1})");
    EXPECT_EQ(json::write(insert("people", {{"id", 40}, {"name", "Di"}})["data"]), R"({"id":40,"affected_rows":1})");
    EXPECT_EQ(json::write(insert("kv", {{"k", "x"}, {"v", 1}})["data"]), R"({"id":0,"affected_rows":1})");
    auto typed = insert("types", json::parse(R"({"a": [1], "b": {"o": 1}, "c": true, "d": 1.0,
                                                 "e": 18446744073709551615, "f": null})", nullptr).value());
    EXPECT_EQ(typed["success"], true) << error_of(typed);
    // The columns expected to be NULL show only their type. c also shows its value, so true reads
    // integer1, and 1.0 stays real instead of turning into an integer.
    EXPECT_EQ(scalar("SELECT typeof(a)||typeof(b)||typeof(c)||c||typeof(d)||typeof(e)||typeof(f) FROM types"),
              "nullnullinteger1realnullnull");

    const std::string fresh = dir.file("chain/of/folders/new.db");
    // The name checks pass, so the folders and the file are created before SQLite finds the table
    // missing. The failed insert still leaves the new database behind.
    EXPECT_EQ(error_of(insert("people", {{"name", "x"}}, fresh)),
              "Database error: no such table: people");
    EXPECT_TRUE(std::filesystem::is_regular_file(fresh));

    // Each case fixes which check answers first. Empty data is reported before the bad table name,
    // and the bad table name before the bad key. An empty key is refused too, leaving nothing
    // after the colon.
    struct Case {
        std::string table;
        Json data;
        std::string error;
    } refusals[] = {
        {"bad name", Json::object(), "No data provided for insert"},
        {"bad name", {{"bad key", 1}}, "Invalid table name"},
        {"people", {{"name", 1}, {"a-b", 2}}, "Invalid column name: a-b"},
        {"people", {{"", 2}}, "Invalid column name: "},
    };
    // All of these point into a folder that does not exist. Its absence at the end of the test
    // shows that they were refused before anything was created on disk.
    for (const auto& c : refusals) EXPECT_EQ(error_of(insert(c.table, c.data, dir.file("refused/x.db"))), c.error);
    EXPECT_EQ(error_of(insert("people", {{"zz", 1}})),
              "Database error: table people has no column named zz");
    // The keyword passes the name check and fails in SQLite at offset 12, straight after "INSERT
    // INTO ".
    EXPECT_EQ(error_of(insert("order", {{"a", 1}})),
              "Database error: near \"order\": syntax error in INSERT INTO order (a) VALUES (?) at offset 12");
    EXPECT_EQ(error_of(insert("people", {{"name", "Ann"}})), "Database error: UNIQUE constraint failed: people.name");
    EXPECT_FALSE(std::filesystem::exists(dir.file("refused")));
}

// The four calls write 2, 2, 2 and 1 lines. Insertion logs its own start and result and none of
// the runner's EXECUTE lines. The error line holds the bare SQLite text, without the prefix the
// caller sees, and a bad key leaves just the opening record.
TEST_F(BuilderCommands, InsertionRecords) {
    dir.write("plain", "x");
    testing::LogCapture capture;
    call("sqlite_insert", {{"table_name", "people"}, {"data", {{"name", "Eve"}, {"age", 2}}}});
    call("sqlite_insert", {{"table_name", "people"}, {"data", {{"name", "Eve"}}}});
    // The parent of this path is the regular file written above, so the folder step fails and the
    // log line has its own wording in place of error='...'.
    call("sqlite_insert", {{"database_path", dir.file("plain/x.db")}, {"table_name", "people"}, {"data", {{"name", "Eve"}}}});
    call("sqlite_insert", {{"table_name", "people"}, {"data", {{"bad key", 1}}}});
    std::vector<std::string> expected = {
        "info SQLite INSERT: table='people', db='" + db + "', fields=[\"name\", \"age\"]",
        "info SQLite INSERT SUCCESS: table='people', new_id=3, affected_rows=1",
        "info SQLite INSERT: table='people', db='" + db + "', fields=[\"name\"]",
        "error SQLite INSERT ERROR: table='people', error='UNIQUE constraint failed: people.name'",
        "info SQLite INSERT: table='people', db='" + dir.file("plain/x.db") + "', fields=[\"name\"]",
        "error SQLite INSERT ERROR: table='people', failed to create database directory: Not a directory (os error 20)",
        "info SQLite INSERT: table='people', db='" + db + "', fields=[\"bad key\"]",
    };
    EXPECT_EQ(capture.texts("database_service"), expected);
}

// Covers how a request is decoded before a command runs: the accepted shapes, the exact rejection
// texts and the rule that a rejected request changes nothing.
TEST_F(BuilderCommands, RequestRecords) {
    struct Case {
        const char* cmd;
        const char* record;
        // The number of fields in the record, optional ones included, as the length error reports
        // it. Adding a field to a request means updating this count.
        int fields;
    } cases[] = {
        {"sqlite_query", "SqliteQueryRequest", 3},           {"sqlite_select", "SqliteSelectRequest", 7},
        {"sqlite_table_exists", "SqliteTableExistsRequest", 2}, {"sqlite_get_table_info", "SqliteTableInfoRequest", 2},
        {"sqlite_update", "SqliteUpdateRequest", 5},         {"sqlite_delete", "SqliteDeleteRequest", 4},
        {"sqlite_truncate_table", "SqliteTruncateTableRequest", 2}, {"sqlite_drop_table", "SqliteDropTableRequest", 3},
        {"sqlite_rename_table", "SqliteRenameTableRequest", 3}, {"sqlite_add_column", "SqliteAddColumnRequest", 4},
        {"sqlite_drop_column", "SqliteDropColumnRequest", 3},  {"sqlite_create_index", "SqliteCreateIndexRequest", 6},
        {"sqlite_drop_index", "SqliteDropIndexRequest", 3},    {"sqlite_create_table", "SqliteCreateTableRequest", 4},
        {"sqlite_insert", "SqliteInsertRequest", 3},
    };
    for (const auto& c : cases) {
        // A record may also arrive as an array of its fields in order, so ["x"] is rejected for
        // its length and not for its type. A plain string, tried next, is neither form and gives
        // the type error.
        EXPECT_EQ(reply(c.cmd, R"({"request":["x"]})")["rejected"],
                  fmt::format("invalid args `request` for command `{}`: invalid length 1, expected struct {} with {} elements",
                              c.cmd, c.record, c.fields));
        EXPECT_EQ(reply(c.cmd, R"({"request":"x"})")["rejected"],
                  fmt::format("invalid args `request` for command `{}`: invalid type: string \"x\", expected struct {}",
                              c.cmd, c.record));
    }
    // This command takes its path as a top-level argument instead of inside a request record, so
    // the message names databasePath.
    EXPECT_EQ(reply("sqlite_list_tables", "{}")["rejected"],
              "invalid args `databasePath` for command `sqlite_list_tables`: command sqlite_list_tables missing required key databasePath");

    struct Rejection {
        const char* cmd;
        const char* request;
        // The text after the common start of the message. A number of the wrong kind is an invalid
        // type, as with 1.5, while a whole number out of range is an invalid value, as with
        // 9223372036854775808, one above the largest i64.
        const char* reason;
    } rejections[] = {
        {"sqlite_update", R"({"database_path":"d","table_name":"t","data":[1]})", "invalid type: sequence, expected a map"},
        {"sqlite_create_table", R"({"database_path":"d","table_name":"t","columns":{"a":1}})", "invalid type: integer `1`, expected a string"},
        {"sqlite_create_table", R"({"database_path":"d","table_name":"t","columns":{"a":null}})", "invalid type: null, expected a string"},
        {"sqlite_select", R"({"database_path":"d","table_name":"t","limit":1.5})", "invalid type: floating point `1.5`, expected i64"},
        {"sqlite_select", R"({"database_path":"d","table_name":"t","limit":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"sqlite_drop_table", R"({"database_path":"d","table_name":"t","if_exists":"yes"})", "invalid type: string \"yes\", expected a boolean"},
        {"sqlite_create_index", R"({"database_path":"d","index_name":"i","table_name":"t","columns":[1]})",
         "invalid type: integer `1`, expected a string"},
        {"sqlite_delete", R"({"table_name":"t"})", "missing field `database_path`"},
    };
    // The path "d" is never opened, since decoding fails first. In the format strings {{ and }}
    // stand for literal braces, so the text sent is {"request":...}.
    for (const auto& r : rejections)
        EXPECT_EQ(reply(r.cmd, fmt::format(R"({{"request":{}}})", r.request))["rejected"],
                  fmt::format("invalid args `request` for command `{}`: {}", r.cmd, r.reason));

    // Texts the page's JSON.stringify never writes: an array that leaves an optional field off (the update
    // must not run), and a field given twice.
    const Rejection raw[] = {
        {"sqlite_update", R"(["DB","people",{"age":99},"id = 1"])",
         "invalid length 4, expected struct SqliteUpdateRequest with 5 elements"},
        {"sqlite_delete", R"(["DB","people","id = 1"])", "invalid length 3, expected struct SqliteDeleteRequest with 4 elements"},
        {"sqlite_query", R"({"database_path":"DB","query":"SELECT 1","query":"DELETE FROM people"})", "duplicate field `query`"},
        {"sqlite_update", R"({"database_path":"DB","table_name":"people","data":{"age":1},"where_conditions":"id = 1",)"
                          R"("where_conditions":"1 = 1"})",
         "duplicate field `where_conditions`"},
    };
    for (const auto& r : raw) {
        std::string request = r.request;
        // Swaps the first DB for the real database path. With a real table behind it, a request
        // that was wrongly accepted would change rows, and the select below would show it.
        request.replace(request.find("DB"), 2, db);
        // As the text stands: a test's own parse would already have merged the repeated key.
        EXPECT_EQ(testing::call_command(r.cmd, fmt::format(R"({{"request":{}}})", request)).printed(),
                  fmt::format("rejected: invalid args `request` for command `{}`: {}", r.cmd, r.reason));
    }
    // Reads the ages after all the rejected updates and deletes: 30 and 40 are the starting
    // values, so none of them touched the table.
    EXPECT_EQ(json::write(reply("sqlite_select", json::write(Json{{"request", {{"database_path", db}, {"table_name", "people"},
                                                                               {"columns", {"age"}}}}}))["data"]),
              R"([{"age":30},{"age":40}])");

    // The array form decodes like the object form, optional fields given as null.
    auto envelope = reply("sqlite_update", json::write(Json{{"request", Json::array({db, "people", {{"age", 7}}, nullptr, true})}}));
    EXPECT_EQ(json::write(envelope["data"]), R"({"affected_rows":2})");
}

// A NUL byte would cut the text short where SQLite or the file system reads it: the call is refused,
// naming the argument, before any file is opened or any statement runs.
TEST_F(BuilderCommands, NulBytesAreRefusedBeforeAnythingRuns) {
    // Built from a count and a character, because a string made from the literal "\0" would end at
    // that byte and be empty.
    const std::string nul(1, '\0');
    // The path that remains if other.db, NUL, .x is cut at the NUL. A call that let the byte
    // through could create this file, which is why each case checks that it does not exist.
    const std::string other_db = dir.file("other.db");
    // The name is the argument as the caller spells it, so databasePath and database_path give
    // different texts. A NUL inside a list or map is reported under the whole argument, such as
    // columns.
    auto refusal = [](const std::string& name) {
        return name + " contains a NUL byte: SQLite and the file system stop reading at it, so nothing was run";
    };
    // Many of the texts are harmful when cut: "1=1" without its second half would delete both
    // rows, and "id = 1" would still update Ann. The row checks in the loop would catch either.
    struct Case {
        const char* cmd;
        Json args;  // "request" records get the test's database path unless they name one
        std::string error;
    } cases[] = {
        {"sqlite_delete", {{"request", {{"table_name", "people"}, {"where_conditions", "1=1" + nul + " AND id = 999"}}}},
         refusal("where_conditions")},
        {"sqlite_update",
         {{"request", {{"table_name", "people"}, {"data", {{"age", 1}}}, {"where_conditions", "id = 1" + nul + " OR 1=1"}}}},
         refusal("where_conditions")},
        {"sqlite_select", {{"request", {{"table_name", "people"}, {"order_by", "name" + nul + "x"}}}}, refusal("order_by")},
        {"sqlite_select", {{"request", {{"table_name", "people"}, {"columns", {"name", "age" + nul}}}}}, refusal("columns")},
        {"sqlite_add_column",
         {{"request", {{"table_name", "people"}, {"column_name", "c"}, {"column_definition", "TEXT" + nul + " NOT NULL"}}}},
         refusal("column_definition")},
        {"sqlite_create_table", {{"request", {{"table_name", "t"}, {"columns", {{"a", "TEXT" + nul + " x"}}}}}},
         refusal("columns")},
        {"sqlite_run", {{"request", {{"query", "DELETE FROM people" + nul + " WHERE id = 999"}}}}, refusal("query")},
        {"sqlite_all", {{"request", {{"query", "SELECT 1" + nul + "x"}}}}, refusal("query")},
        {"sqlite_query", {{"request", {{"query", "DELETE FROM people" + nul + " WHERE 0"}}}}, refusal("query")},
        {"sqlite_delete",
         {{"request", {{"database_path", other_db + nul + ".x"}, {"table_name", "people"}, {"where_conditions", "1=1"}}}},
         refusal("database_path")},
        {"sqlite_run", {{"request", {{"database_path", other_db + nul + ".x"}, {"query", "CREATE TABLE t (a)"}}}},
         refusal("database_path")},
        {"sqlite_list_tables", {{"databasePath", other_db + nul + ".x"}}, refusal("databasePath")},
        {"sqlite_transaction_begin", {{"databasePath", other_db + nul + ".x"}}, refusal("databasePath")},
    };
    for (const auto& c : cases) {
        // Adds the command and its arguments to any failure below, since all the cases share the
        // same assertions.
        SCOPED_TRACE(c.cmd + (": " + json::write(c.args)));
        Json args = c.args;
        // Commands that take databasePath at the top level have no request record and are sent
        // unchanged.
        if (args.contains("request") && !args["request"].contains("database_path")) args["request"]["database_path"] = db;
        EXPECT_EQ(error_of(reply(c.cmd, json::write(args))), c.error);
        EXPECT_EQ(scalar("SELECT count(*) FROM people"), "2");
        // The count alone would miss an update that slipped through, so the ages are compared as
        // well. Checking after each case ties a change to the call that caused it.
        EXPECT_EQ(scalar("SELECT group_concat(age) FROM people"), "30,40");
        EXPECT_FALSE(std::filesystem::exists(other_db));
    }
}

}  // namespace
}  // namespace tamrik
