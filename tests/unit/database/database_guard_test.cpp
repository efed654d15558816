// The pure parts of the guarded query and the builders: classification, the keyword filter, the
// identifier check and the statements each builder assembles, with the order of their checks.
#include <gtest/gtest.h>

#include <string>

#include "database/database_create_table.hpp"
#include "database/database_identifier.hpp"
#include "database/database_insert.hpp"
#include "database/database_query.hpp"
#include "database/database_query_built.hpp"
#include "database/database_row_change.hpp"
#include "database/database_schema_change.hpp"
#include "support/text/debug_text.hpp"

namespace tamrik::database_service {
namespace {

// Cases hold expected results as plain C strings. They are compared with the std::string from
// class_name, so the match is by text and not by pointer.
const char* const kRefused = "refused";

// A built text, or "error: " and the refusal.
std::string sql_or_error(const Expected<std::string, std::string>& sql) { return sql ? *sql : "error: " + sql.error(); }

// An object in the given key order, as the page sends it.
template <typename T>
record::OrderedObject<T> ordered(std::initializer_list<std::pair<const char*, T>> entries) {
    // Entries are appended as listed, with no sorting and no merging of equal keys. That order is
    // what the builders turn into column order, so a case can tell {name, age} from {age, name}.
    record::OrderedObject<T> out;
    for (const auto& [k, v] : entries) out.entries.emplace_back(k, v);
    return out;
}

// An empty optional is how the classifier says no, so it needs its own word. Any class other than
// read is shown as "write".
std::string class_name(const std::optional<StatementClass>& c) {
    if (!c) return kRefused;
    return *c == StatementClass::read ? "read" : "write";
}

// Each query is checked twice: first for the length of its guarded form, then for the class
// derived from that form. The length matters because very short texts follow a different rule, so
// a change in trimming or upper-casing could move a query across that boundary.
TEST(GuardedQuery, Classification) {
    struct Case {
        const char* query;
        // UTF-8 bytes, not characters. "  select 1 as x" has 15 bytes and loses two leading
        // spaces, giving 13. "wıth" has 5 bytes because the dotless i takes two, and becomes the 4
        // bytes of WITH.
        std::size_t guarded_bytes;  // byte length after trimming and upper-casing
        const char* expected;
    } cases[] = {
        {"  select 1 as x", 13, "read"},
        {"\u3000\tSELECT 1\n", 8, "read"},         // Unicode white space is trimmed too
        {"with t as (select 1) select * from t", 36, "read"},
        {"pragma table_info(t)", 20, "read"},
        {"insert into t values (1)", 24, "write"},
        {"Update t set a = 1", 18, "write"},
        {"delete from t", 13, "write"},
        {"SELECTED", 8, "read"},                   // a plain prefix test
        {"WITHOUT", 7, "read"},
        {"UPDATES", 7, "write"},
        {"WITH", 4, "read"},                       // 4 or 5 bytes: WITH only
        {"with ", 4, "read"},
        {"WITHS", 5, "read"},
        {"SELEC", 5, kRefused},
        {"WIT", 3, kRefused},
        {"", 0, kRefused},
        {"   ", 0, kRefused},
        {"REPLACE INTO t VALUES (1)", 25, kRefused},
        {"EXPLAIN SELECT 1", 16, kRefused},
        {"VALUES (1)", 10, kRefused},
        {"-- c\nSELECT 1", 13, kRefused},
        {"/* c */ SELECT 1", 16, kRefused},
        {"(SELECT 1)", 10, kRefused},
        {"ſelect 1", 8, "read"},                   // long s upper-cases to S: 9 bytes become 8
        {"ınsert into t values (1)", 24, "write"},  // dotless i upper-cases to I
        {"wıth", 4, "read"},                       // 5 bytes before, 4 after: the short rule applies
        {"wıt", 3, kRefused},
        {"ßelect", 7, kRefused},                   // ß becomes SS
        {"ﬀ", 2, kRefused},                         // one 3-byte ligature becomes FF
    };
    for (const auto& c : cases) {
        // The classifier is given the guarded form, never the raw query. "with " therefore arrives
        // as the 4 bytes WITH, and lower-case statements match upper-case prefixes.
        const auto guarded = guarded_form(c.query);
        EXPECT_EQ(guarded.size(), c.guarded_bytes) << c.query;
        EXPECT_EQ(class_name(classify_statement(guarded)), c.expected) << c.query;
    }
}

// A keyword counts when a space follows it and either a space or the start of the text precedes
// it. "drop table t" matches at the start, while "SELECT 1;DROP TABLE t" passes because a
// semicolon stands before the word. The search does not parse SQL, so comments and string literals
// get no special treatment.
TEST(GuardedQuery, KeywordFilter) {
    struct Case {
        const char* query;
        const char* keyword;  // null: passes
    } cases[] = {
        {"UPDATE t SET note = 'please drop me'", "DROP"},  // literals are searched too
        {"drop table t", "DROP"},
        {"SELECT 1 -- alter table x", "ALTER"},
        {"SELECT 'truncate it'", nullptr},                 // a quote before it is no space
        {"SELECT ' truncate it'", "TRUNCATE"},
        {"with x as (select 1) select * from x where 'a attach b'", "ATTACH"},
        {"DELETE FROM detach_log", nullptr},
        {"DELETE FROM t WHERE a = ' detach '", "DETACH"},
        {"SELECT drop_count FROM t", nullptr},
        {"SELECT * FROM dropped", nullptr},
        {"SELECT 1;\nDROP TABLE t", nullptr},              // a line break is no space
        {"SELECT 1;DROP TABLE t", nullptr},
        {"SELECT 1 DROP\tTABLE", nullptr},
        {"SELECT 1 ALTER", nullptr},                       // no space after
        {"SELECT (DROP )", nullptr},
        {"select 1 where x = ' drop '", "DROP"},           // after upper-casing
        {"SELECT ' ALTER ', ' DROP '", "DROP"},            // the list's order decides, not the text's
        {"SELECT ' DETACH ', ' ATTACH '", "ATTACH"},
    };
    for (const auto& c : cases) {
        // Upper-casing happens in guarded_form, so the filter has to receive its result for ' drop
        // ' to be found as DROP. Trimming matters as well: a keyword at the very end has no space
        // after it.
        const auto keyword = forbidden_keyword(guarded_form(c.query));
        if (c.keyword) {
            // ASSERT leaves the test at once when no keyword was found, so the next line cannot
            // dereference an empty optional. The remaining cases are then skipped.
            ASSERT_TRUE(keyword) << c.query;
            EXPECT_EQ(*keyword, c.keyword) << c.query;
        } else {
            // The streamed text is evaluated only when the expectation fails, which is exactly
            // when keyword holds a value. The dereference in the message is therefore never
            // reached with an empty optional.
            EXPECT_FALSE(keyword) << c.query << " -> " << *keyword;
        }
    }
}

// A name starts with an ASCII letter or underscore and goes on with ASCII letters, digits or
// underscores. SQL meaning plays no part, so "select" passes, and 10000 characters are not too
// many. Accented letters and non-ASCII digits are refused, and so is a trailing line break.
TEST(Builders, IdentifierRules) {
    struct Case {
        // A std::string and not a C string, because the last case carries a zero byte in the
        // middle. Read as a C string it would end after "a" and look valid.
        std::string name;
        bool valid;
    } cases[] = {
        {"users", true}, {"_tmp", true}, {"Order_Items2", true}, {"_", true}, {"select", true},
        {std::string(10000, 'a'), true}, {"", false}, {"2nd", false}, {"a-b", false}, {"a b", false},
        {"a.b", false}, {"a;b", false}, {"a\"b", false}, {"[a]", false}, {"café", false}, {"a\u0663", false},
        {" a", false}, {"a\n", false}, {std::string("a\0b", 3), false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_identifier(c.name), c.valid) << c.name;
}

TEST(Builders, SelectStatements) {
    // Folds success and refusal into one string, so a single table can hold both kinds of result.
    auto select = [](const SqliteSelectRequest& r) { return sql_or_error(build_select_sql(r)); };
    using Columns = std::optional<std::vector<std::string>>;
    struct Case {
        // Filled by position: database path, table, columns, condition, order, limit, offset.
        // Members left out at the end stay unset, which is why the offset-only case has to spell
        // out an empty limit before its 5.
        SqliteSelectRequest request;
        const char* expected;
    } cases[] = {
        {{"", "t"}, "SELECT * FROM t"},
        {{"", "people", Columns({"id", "name"}), " age > 30 ", std::nullopt, 10, 20},
         "SELECT id, name FROM people WHERE age > 30 LIMIT 10 OFFSET 20"},
        {{"", "t", std::nullopt, std::nullopt, std::nullopt, 5}, "SELECT * FROM t LIMIT 5"},
        {{"", "t", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 5}, "SELECT * FROM t"},
        {{"", "t", std::nullopt, " \n\t", std::nullopt}, "SELECT * FROM t"},
        {{"", "t", std::nullopt, std::nullopt, ""}, "SELECT * FROM t ORDER BY "},
        {{"", "t", std::nullopt, std::nullopt, " name DESC "}, "SELECT * FROM t ORDER BY  name DESC "},
        {{"", "t", Columns(std::vector<std::string>{})}, "SELECT  FROM t"},
        {{"", "t", std::nullopt, std::nullopt, std::nullopt, -1}, "SELECT * FROM t LIMIT -1"},
        {{"", "my-table", Columns({"a;b"})}, "error: Invalid table name"},
        {{"", "t", Columns({"id", "a;b"})}, "error: Invalid column name"},
        {{"", "t'", std::nullopt}, "error: Invalid table name"},
    };
    // The optional parts are treated differently. A condition is trimmed and dropped when blank,
    // but an order text is copied as it is, even when empty. An offset appears only together with
    // a limit. An empty column list is not the same as an absent one: it yields "SELECT  FROM t"
    // with two spaces instead of a star. The table name is checked before the columns.
    for (const auto& c : cases) EXPECT_EQ(select(c.request), c.expected);
}

TEST(Builders, RowChangeStatementsAndCheckOrder) {
    // The element type has to be named here, because the template cannot deduce T from nested
    // braces. It also lets numbers and strings mix in one object.
    auto data = [](std::initializer_list<std::pair<const char*, Json>> entries) { return ordered(entries); };
    // SQL and parameters are shown side by side, so a case fails if the values are bound in
    // another order than their placeholders. {age, name} must give "age = ?, name = ?" together
    // with [30,"Ann"].
    auto shown = [](const Expected<BuiltStatement, std::string>& b) {
        return b ? b->sql + " | " + json::write(Json(b->params)) : "error: " + b.error();
    };
    // Requests with several faults at once pin the order of the checks: empty data, then the table
    // name, then the column names, then the missing condition. For instance "bad name" with no
    // data reports the data, and "bad-key" without a condition reports the column.
    struct UpdateCase {
        SqliteUpdateRequest request;
        const char* expected;
    } updates[] = {
        {{"db", "people", data({{"name", "Ann"}, {"age", 30}}), "id = 7"},
         R"(UPDATE people SET name = ?, age = ? WHERE id = 7 | ["Ann",30])"},
        {{"db", "people", data({{"age", 30}, {"name", "Ann"}}), "\n id = 7 \t"},
         R"(UPDATE people SET age = ?, name = ? WHERE id = 7 | [30,"Ann"])"},
        {{"db", "t", data({{"a", 1}}), std::nullopt, true}, R"(UPDATE t SET a = ? | [1])"},
        {{"db", "t", data({{"a", 1}}), "x = 1", false}, R"(UPDATE t SET a = ? WHERE x = 1 | [1])"},
        {{"db", "bad name", data({}), std::nullopt}, "error: No data provided for update"},
        {{"db", "bad name", data({{"bad key", 1}}), std::nullopt}, "error: Invalid table name"},
        {{"db", "t", data({{"a", 1}, {"bad-key", 2}}), std::nullopt}, "error: Invalid column name: bad-key"},
        {{"db", "t", data({{"", 2}}), "x = 1"}, "error: Invalid column name: "},
        {{"db", "t", data({{"a", 1}}), std::nullopt}, "error: UPDATE without WHERE clause requires confirm_update_all: true"},
        {{"db", "t", data({{"a", 1}}), "   ", false}, "error: UPDATE without WHERE clause requires confirm_update_all: true"},
    };
    // The confirmation matters only when the trimmed condition is empty: "x = 1" with false is
    // accepted, while "   " with false is refused.
    for (const auto& c : updates) EXPECT_EQ(shown(build_update(c.request)), c.expected);

    // The last two cases fix the order here too: a bad table name is reported before the missing
    // condition. The condition text goes into the SQL itself, so the parameter list stays empty.
    struct DeleteCase {
        SqliteDeleteRequest request;
        const char* expected;
    } deletes[] = {
        {{"db", "t", " id = 1 "}, "DELETE FROM t WHERE id = 1 | []"},
        {{"db", "t", std::nullopt, true}, "DELETE FROM t | []"},
        {{"db", "t", "", std::nullopt}, "error: DELETE without WHERE clause requires confirm_delete_all=true"},
        {{"db", "t-1", std::nullopt, std::nullopt}, "error: Invalid table name"},
    };
    for (const auto& c : deletes) EXPECT_EQ(shown(build_delete(c.request)), c.expected);
    // Gives the same statement as a confirmed delete without a condition, but the request carries
    // no confirmation and none is asked for. The table name check still applies.
    EXPECT_EQ(shown(build_truncate({"db", "t"})), "DELETE FROM t | []");
    EXPECT_EQ(shown(build_truncate({"db", "1t"})), "error: Invalid table name");
}

TEST(Builders, SchemaStatementsAndCheckOrder) {
    // Joins the statement with the message meant for the user, so both are held to the same names.
    auto shown = [](const Expected<SchemaChange, std::string>& c) {
        return c ? c->sql + " | " + c->confirmation : "error: " + c.error();
    };
    using Columns = std::vector<std::string>;
    // All builders run while this array is being filled, before the first comparison. Column
    // definitions are copied unchecked: an empty one leaves "ADD COLUMN c " with its trailing
    // space, and the separator adds the second space seen in the expected text.
    const std::pair<Expected<SchemaChange, std::string>, const char*> cases[] = {
        {build_drop_table({"db", "t"}), "DROP TABLE t | Table 't' dropped successfully"},
        {build_drop_table({"db", "t", true}), "DROP TABLE IF EXISTS t | Table 't' dropped successfully"},
        {build_drop_table({"db", "t;", true}), "error: Invalid table name"},
        {build_rename_table({"db", "a", "b"}), "ALTER TABLE a RENAME TO b | Table 'a' renamed to 'b'"},
        {build_rename_table({"db", "a", "b c"}), "error: Invalid table name"},
        {build_rename_table({"db", "a b", "c"}), "error: Invalid table name"},
        {build_add_column({"db", "t", "c", "INTEGER NOT NULL DEFAULT 0"}),
         "ALTER TABLE t ADD COLUMN c INTEGER NOT NULL DEFAULT 0 | Column 'c' added to table 't'"},
        {build_add_column({"db", "t", "c", ""}), "ALTER TABLE t ADD COLUMN c  | Column 'c' added to table 't'"},
        {build_add_column({"db", "t", "c d", "TEXT"}), "error: Invalid table or column name"},
        {build_drop_column({"db", "t", "c"}), "ALTER TABLE t DROP COLUMN c | Column 'c' dropped from table 't'"},
        {build_drop_column({"db", "t.x", "c"}), "error: Invalid table or column name"},
        {build_create_index({"db", "ix", "t", Columns{"a", "b"}, true}),
         "CREATE UNIQUE INDEX ix ON t (a, b) | Index 'ix' created on table 't'"},
        {build_create_index({"db", "ix", "t", Columns{"a"}, std::nullopt, true}),
         "CREATE INDEX IF NOT EXISTS ix ON t (a) | Index 'ix' created on table 't'"},
        {build_create_index({"db", "ix", "t", Columns{"a"}, true, true}),
         "CREATE UNIQUE INDEX IF NOT EXISTS ix ON t (a) | Index 'ix' created on table 't'"},
        {build_create_index({"db", "ix", "t", Columns{}}), "CREATE INDEX ix ON t () | Index 'ix' created on table 't'"},
        {build_create_index({"db", "ix", "t", Columns{"a", "b DESC"}}), "error: Invalid column name: b DESC"},
        {build_create_index({"db", "i x", "t", Columns{"b DESC"}}), "error: Invalid index or table name"},
        {build_create_index({"db", "ix", "t-1", Columns{"a"}}), "error: Invalid index or table name"},
        {build_drop_index({"db", "ix"}), "DROP INDEX ix | Index 'ix' dropped successfully"},
        {build_drop_index({"db", "ix", true}), "DROP INDEX IF EXISTS ix | Index 'ix' dropped successfully"},
        {build_drop_index({"db", "ix!"}), "error: Invalid index name"},
    };
    // Index and table names are checked before the indexed columns, so "i x" with "b DESC" reports
    // the index. "b DESC" is refused by itself because each entry must be a bare identifier,
    // leaving no room for a sort direction. An empty column list is not refused and gives "()".
    for (const auto& [change, expected] : cases) EXPECT_EQ(shown(change), expected);
}

TEST(Builders, TableCreation) {
    // Values are definition text here, so the object holds strings and not JSON values as in the
    // row changes.
    auto columns = [](std::initializer_list<std::pair<const char*, std::string>> entries) { return ordered(entries); };
    auto shown = [](const SqliteCreateTableRequest& r) { return sql_or_error(build_create_table_sql(r)); };
    struct Case {
        // The third member is optional, and leaving it out means IF NOT EXISTS; only an explicit
        // false removes it. Dropping tables and creating indexes work the other way round, adding
        // their clause only on request.
        SqliteCreateTableRequest request;
        const char* expected;
    } cases[] = {
        {{"db", "users", columns({{"id", "INTEGER PRIMARY KEY"}, {"name", "TEXT NOT NULL"}})},
         "CREATE TABLE IF NOT EXISTS users (id INTEGER PRIMARY KEY, name TEXT NOT NULL)"},
        {{"db", "t", columns({{"a", "TEXT"}}), false}, "CREATE TABLE t (a TEXT)"},
        {{"db", "t", columns({{"a", "TEXT"}}), true}, "CREATE TABLE IF NOT EXISTS t (a TEXT)"},
        {{"db", "t", columns({{"id", "INTEGER"}, {"name", "TEXT"}, {"PRIMARY KEY", "(id, name)"}})},
         "CREATE TABLE IF NOT EXISTS t (id INTEGER, name TEXT, PRIMARY KEY (id, name))"},
        {{"db", "t", columns({{"user_id", "INTEGER"}, {"FOREIGN KEY (user_id)", "REFERENCES users(id)"}})},
         "CREATE TABLE IF NOT EXISTS t (user_id INTEGER, FOREIGN KEY (user_id) REFERENCES users(id))"},
        {{"db", "t", columns({{"age", "INTEGER"}, {"CHECK (age >= 0)", ""}})},
         "CREATE TABLE IF NOT EXISTS t (age INTEGER, CHECK (age >= 0) )"},
        {{"db", "t", columns({{"UNIQUE", "(a)"}, {"CONSTRAINT pk", "PRIMARY KEY (a)"}, {"INDEXED_AT", "TEXT"}})},
         "CREATE TABLE IF NOT EXISTS t (UNIQUE (a), CONSTRAINT pk PRIMARY KEY (a), INDEXED_AT TEXT)"},
        {{"db", "t", columns({})}, "CREATE TABLE IF NOT EXISTS t ()"},
        {{"db", "t", columns({{"first name", "TEXT"}})}, "error: Invalid column name: first name"},
        {{"db", "t", columns({{"primary key", "(a)"}})}, "error: Invalid column name: primary key"},
        {{"db", "t", columns({{"a", "TEXT"}, {"b-c", "TEXT"}, {"d e", "TEXT"}})}, "error: Invalid column name: b-c"},
        {{"db", "1t", columns({{"bad key", "TEXT"}})}, "error: Invalid table name"},
        {{"db", "", columns({{"a", "TEXT"}})}, "error: Invalid table name"},
    };
    // Each entry becomes key, space, value, which is why a CHECK key with an empty value leaves a
    // space before the closing bracket. Keys that open with an upper-case constraint word skip the
    // identifier check; "primary key" in lower case is judged as a column name and refused. With
    // several bad names the first is reported, so "b-c" wins over "d e".
    for (const auto& c : cases) EXPECT_EQ(shown(c.request), c.expected);
}

TEST(Builders, InsertStatementAndCheckOrder) {
    auto data = [](std::initializer_list<const char*> keys) {
        record::OrderedObject<Json> out;
        // The value is the same for every key, since only the keys and their number reach the
        // statement. Each key yields one column name and one question mark.
        for (const char* k : keys) out.entries.emplace_back(k, 1);
        return out;
    };
    auto shown = [](const SqliteInsertRequest& r) { return sql_or_error(build_insert_sql(r)); };
    struct Case {
        SqliteInsertRequest request;
        const char* expected;
    } cases[] = {
        {{"db", "people", data({"name", "age"})}, "INSERT INTO people (name, age) VALUES (?, ?)"},
        {{"db", "t", data({"a"})}, "INSERT INTO t (a) VALUES (?)"},
        {{"db", "bad name", data({})}, "error: No data provided for insert"},
        {{"db", "bad name", data({"bad key"})}, "error: Invalid table name"},
        {{"db", "t", data({"a", "b c", "d-e"})}, "error: Invalid column name: b c"},
        {{"db", "t", data({""})}, "error: Invalid column name: "},
    };
    // The checks run in the order of the update builder, without a condition to confirm: empty
    // data, table name, then columns from the left. "b c" is therefore named and "d-e" is not.
    for (const auto& c : cases) EXPECT_EQ(shown(c.request), c.expected);
}

TEST(Builders, LogNotation) {
    EXPECT_EQ(debug_text::list({}), "[]");
    EXPECT_EQ(debug_text::list({"a", "b\"c", "d\\e", "f\ng", std::string("\x01", 1)}),
              R"(["a", "b\"c", "d\\e", "f\ng", "\u{1}"])");
    // C1 controls are escaped as in the file commands' records.
    EXPECT_EQ(debug_text::list({"a\xC2\x85" "b"}), R"(["a\u{85}b"])");
    EXPECT_EQ(debug_text::optional_text(std::optional<std::string>()), "None");
    // The spaces inside the quotes survive, so a log line shows a condition as it was sent, before
    // the builder trims it.
    EXPECT_EQ(debug_text::optional_text(std::optional<std::string>(" id = 1 ")), R"(Some(" id = 1 "))");
    EXPECT_EQ(debug_text::optional_text_list(std::optional<std::vector<std::string>>({"id"})), R"(Some(["id"]))");
}

}  // namespace
}  // namespace tamrik::database_service
