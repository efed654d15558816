// SQLite for the page: connections to database files at paths the page gives, the checked statement road
// (one statement, positional parameters, teaching messages), the conversion of result rows into JSON, and
// the commands sqlite_run and sqlite_all. The transaction commands are in sqlite_transactions.hpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <sqlite3.h>

#include "core/types.hpp"
#include "support/expected.hpp"
#include "support/json/json.hpp"
#include "support/json/record.hpp"

namespace tamrik::database_service {

// ---- handles ------------------------------------------------------------------------------------

struct ConnectionCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
// An open connection; dropping it closes it.
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
// A prepared statement; dropping it finalizes it.
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// ---- failures -----------------------------------------------------------------------------------

// A failure reported by SQLite, captured right after the call that failed.
struct SqliteFailure {
    int code = SQLITE_ERROR;             // extended result code
    std::optional<std::string> message;  // SQLite's message; none when it gave none
    // Set only for a failed preparation: the byte offset SQLite points at (none when it reports -1) and
    // the whole text as prepared.
    std::optional<int> offset;
    std::string sql;
};

// The failure as a connection reports its latest error. `sql` is the text of a failed preparation, for the
// offset; leave it null for other calls.
SqliteFailure failure_of(sqlite3* db, int code, const std::string* sql = nullptr);

// The text the statement commands answer: SQLite's message, or "Error code {code}: {description}".
std::string sqlite_error_text(const SqliteFailure& failure);
// The text of the other roads into SQLite: as sqlite_error_text, but a preparation failure with a position
// reads "{message} in {sql} at offset {offset}".
std::string sqlite_display_text(const SqliteFailure& failure);

// ---- connections --------------------------------------------------------------------------------

// The folder part of a database path: the path without its last component; none for a bare name, a bare
// root or a URI file name.
std::filesystem::path folder_part(const std::string& path);

// Opens (creating when missing) the file or URI with foreign keys enforced and a 5000 ms busy timeout.
Expected<Connection, SqliteFailure> open_connection(const std::string& path);
// The statement road's opener: refuses an empty path, creates missing folders, then open_connection.
Expected<Connection, std::string> open_database(const std::string& path);

// Runs SQL of the shell itself (no authorizer, no parameters, no rows).
std::optional<SqliteFailure> execute_plain(sqlite3* db, const char* sql);

// ---- preparing ----------------------------------------------------------------------------------

struct Compiled {
    Statement statement;                   // null when the text holds no statement
    std::optional<SqliteFailure> failure;  // the first or a trailing preparation failed
    bool several = false;                  // the text holds a second statement
};

// Prepares the first statement, then every trailing part, so that a second statement is found (and judged
// by an installed authorizer) without being run.
Compiled compile(sqlite3* db, std::string_view query);

// ---- parameters ---------------------------------------------------------------------------------

using SqlValue = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

// Converts params[index]; arrays and objects are refused with a text that says what to send instead.
Expected<SqlValue, std::string> json_to_sql_param(std::size_t index, const Json& value);
// Binds the values to placeholders 1..n in order.
std::optional<SqliteFailure> bind_values(sqlite3* db, sqlite3_stmt* statement, const std::vector<SqlValue>& values);

// ---- the statement road -------------------------------------------------------------------------

// {name} is quoted by the messages, {other} is the command the page should use instead.
struct StatementLabels {
    std::string_view name;
    std::string_view other;
};
inline constexpr StatementLabels kSqliteRunLabels{"sqlite_run", "sqlite_all"};
inline constexpr StatementLabels kSqliteAllLabels{"sqlite_all", "sqlite_run"};
inline constexpr StatementLabels kTransactionRunLabels{"tx.run", "tx.all"};
inline constexpr StatementLabels kTransactionAllLabels{"tx.all", "tx.run"};

struct PreparedStatement {
    Statement statement;
    std::vector<SqlValue> values;  // one per placeholder, in placeholder order
};

// Prepares exactly one statement under the authorizer that refuses transaction control and ATTACH/DETACH,
// then checks the placeholders and converts the parameters.
Expected<PreparedStatement, std::string> prepare_checked(sqlite3* db, std::string_view query,
                                                         const std::vector<Json>& params, std::string_view name);

struct StatementRunResult {
    std::int64_t changes = 0;
    std::int64_t last_insert_rowid = 0;
};

// Runs one statement that changes the database file.
Expected<StatementRunResult, std::string> run_statement(sqlite3* db, std::string_view query,
                                                        const std::vector<Json>& params, const StatementLabels& labels);
// Runs one reading statement; its rows as a JSON array of objects in result-column order.
Expected<Json, std::string> query_rows(sqlite3* db, std::string_view query, const std::vector<Json>& params,
                                       const StatementLabels& labels);
// The same, with the array written straight out as JSON text (the commands' answer; no DOM in between).
Expected<std::string, std::string> query_rows_text(sqlite3* db, std::string_view query, const std::vector<Json>& params,
                                                   const StatementLabels& labels);

// The keys of a row object: the result column names in order, a repeated name kept once at its first
// place, taking the value of its last column.
struct RowShape {
    std::vector<std::string> keys;
    std::vector<int> source;  // for each key, the column whose value it takes
    int columns = 0;
};
// Refused when a column name is not valid UTF-8.
Expected<RowShape, std::string> row_shape(sqlite3_stmt* statement);

// Why stepping through rows stopped: SQLite failed, or a TEXT value is not UTF-8 (its own text).
using RowFailure = std::variant<SqliteFailure, std::string>;
// Steps a bound statement to its end, converting every row: NULL, INTEGER, REAL (non-finite as 0),
// TEXT (strict UTF-8), BLOB (Base64).
Expected<Json, RowFailure> collect_rows(sqlite3* db, sqlite3_stmt* statement, const RowShape& shape);
Expected<std::string, RowFailure> write_rows(sqlite3* db, sqlite3_stmt* statement, const RowShape& shape);

// ---- commands -----------------------------------------------------------------------------------

struct SqliteStatementRequest {
    std::string database_path;
    std::string query;
    std::optional<std::vector<Json>> params;
};

ApiResponse sqlite_run(SqliteStatementRequest request);
ApiResponse sqlite_all(SqliteStatementRequest request);

}  // namespace tamrik::database_service

TAMRIK_RECORD(tamrik::database_service::StatementRunResult, changes, last_insert_rowid);
TAMRIK_RECORD(tamrik::database_service::SqliteStatementRequest, database_path, query, params);
