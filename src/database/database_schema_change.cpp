/*
 * Turns each schema request into a SchemaChange, which holds one SQL statement together with the
 * texts for its success and its failure, and runs it. A command logs the request, lets nul_refusal
 * turn it away, then passes the output of its build function to run_schema_change. That one
 * function handles both a refusal by the build function and the result of execute_internal, so the
 * commands differ only in their entry record and their builder. The texts are composed before the
 * statement runs, from the request alone.
 */
#include "database/database_schema_change.hpp"

#include "database/database_nul_check.hpp"

#include <fmt/format.h>

#include "core/logging.hpp"
#include "database/database_identifier.hpp"
#include "database/database_runner.hpp"

namespace tamrik::database_service {
namespace {

auto log() { return logging::target("database_service"); }

// Gives the fixed refusals a form that converts to the Expected return type of the build
// functions.
Unexpected<std::string> refuse(const char* text) { return unexpected(std::string(text)); }

// The common road once the entry record is written: checks, the runner, the outcome records.
ApiResponse run_schema_change(const std::string& database_path, Expected<SchemaChange, std::string> change) {
    // A name refused by a build function arrives here as the error side, and the answer is given
    // without opening a connection or writing an error record.
    if (!change) return ApiResponse::failure(change.error());
    // No values are passed, so a statement containing a "?" placeholder is refused by the
    // parameter count check.
    auto result = execute_internal(database_path, change->sql);
    if (!result.success) {
        // execute_internal has logged the failure already; this second record adds which command
        // it belonged to.
        log()->error("{}: {}", change->error_label, *result.error);
        return ApiResponse::failure(*result.error);
    }
    log()->info("{}", change->success_record);
    // The change count in the result is ignored, since it says nothing about a schema statement.
    return ApiResponse::success_with(change->confirmation);
}

}  // namespace

Expected<SchemaChange, std::string> build_drop_table(const SqliteDropTableRequest& request) {
    if (!is_valid_identifier(request.table_name)) return refuse("Invalid table name");
    // The four texts are positional: statement, success record, confirmation, error label. They
    // share a type, so a swapped pair would still compile. The space inside "IF EXISTS " separates
    // it from the name: users gives "DROP TABLE users", or "DROP TABLE IF EXISTS users" with the
    // flag set. In that second form SQLite also succeeds when there is no such table, and the
    // confirmation still reads "dropped".
    return SchemaChange{
        fmt::format("DROP TABLE {}{}", request.if_exists.value_or(false) ? "IF EXISTS " : "", request.table_name),
        fmt::format("SQLite DROP TABLE SUCCESS: table='{}'", request.table_name),
        fmt::format("Table '{}' dropped successfully", request.table_name), "SQLite DROP TABLE ERROR"};
}

Expected<SchemaChange, std::string> build_rename_table(const SqliteRenameTableRequest& request) {
    // Both names share one message, so the caller is not told which of them was refused. Whether
    // the old table exists or the new name is taken is left to SQLite, whose error comes back
    // through the runner.
    if (!is_valid_identifier(request.old_name) || !is_valid_identifier(request.new_name))
        return refuse("Invalid table name");
    return SchemaChange{fmt::format("ALTER TABLE {} RENAME TO {}", request.old_name, request.new_name),
                        fmt::format("SQLite RENAME TABLE SUCCESS: '{}' -> '{}'", request.old_name, request.new_name),
                        fmt::format("Table '{}' renamed to '{}'", request.old_name, request.new_name),
                        "SQLite RENAME TABLE ERROR"};
}

Expected<SchemaChange, std::string> build_add_column(const SqliteAddColumnRequest& request) {
    if (!is_valid_identifier(request.table_name) || !is_valid_identifier(request.column_name))
        return refuse("Invalid table or column name");
    // Table users, column age and definition INTEGER give "ALTER TABLE users ADD COLUMN age
    // INTEGER". SQLite has limits of its own here: on a table with rows, a NOT NULL column needs a
    // default other than NULL, and a PRIMARY KEY or UNIQUE column cannot be added.
    return SchemaChange{fmt::format("ALTER TABLE {} ADD COLUMN {} {}", request.table_name, request.column_name,
                                    request.column_definition),
                        fmt::format("SQLite ADD COLUMN SUCCESS: table='{}', column='{}'", request.table_name,
                                    request.column_name),
                        fmt::format("Column '{}' added to table '{}'", request.column_name, request.table_name),
                        "SQLite ADD COLUMN ERROR"};
}

Expected<SchemaChange, std::string> build_drop_column(const SqliteDropColumnRequest& request) {
    if (!is_valid_identifier(request.table_name) || !is_valid_identifier(request.column_name))
        return refuse("Invalid table or column name");
    // Passing the name check does not mean the drop will work: SQLite refuses a column that is
    // part of the primary key, is UNIQUE or is used by an index.
    return SchemaChange{fmt::format("ALTER TABLE {} DROP COLUMN {}", request.table_name, request.column_name),
                        fmt::format("SQLite DROP COLUMN SUCCESS: table='{}', column='{}'", request.table_name,
                                    request.column_name),
                        fmt::format("Column '{}' dropped from table '{}'", request.column_name, request.table_name),
                        "SQLite DROP COLUMN ERROR"};
}

Expected<SchemaChange, std::string> build_create_index(const SqliteCreateIndexRequest& request) {
    if (!is_valid_identifier(request.index_name) || !is_valid_identifier(request.table_name))
        return refuse("Invalid index or table name");
    // Column names are checked one at a time, so the message can quote the first bad one, unlike
    // the shared message for the index and table names.
    for (const auto& column : request.columns)
        if (!is_valid_identifier(column)) return unexpected(fmt::format("Invalid column name: {}", column));
    // With unique set, index idx_name, table users and columns last and first, the text is "CREATE
    // UNIQUE INDEX idx_name ON users (last, first)". The columns keep the request's order, which
    // decides the lookups the index can serve. SQLite refuses a unique index when existing rows
    // already hold duplicates.
    return SchemaChange{fmt::format("CREATE {}INDEX {}{} ON {} ({})", request.unique.value_or(false) ? "UNIQUE " : "",
                                    request.if_not_exists.value_or(false) ? "IF NOT EXISTS " : "", request.index_name,
                                    request.table_name, fmt::join(request.columns, ", ")),
                        fmt::format("SQLite CREATE INDEX SUCCESS: index='{}'", request.index_name),
                        fmt::format("Index '{}' created on table '{}'", request.index_name, request.table_name),
                        "SQLite CREATE INDEX ERROR"};
}

// No table is needed, because an index name is unique within a SQLite database.
Expected<SchemaChange, std::string> build_drop_index(const SqliteDropIndexRequest& request) {
    if (!is_valid_identifier(request.index_name)) return refuse("Invalid index name");
    return SchemaChange{
        fmt::format("DROP INDEX {}{}", request.if_exists.value_or(false) ? "IF EXISTS " : "", request.index_name),
        fmt::format("SQLite DROP INDEX SUCCESS: index='{}'", request.index_name),
        fmt::format("Index '{}' dropped successfully", request.index_name), "SQLite DROP INDEX ERROR"};
}

ApiResponse sqlite_drop_table(SqliteDropTableRequest request) {
    // The lambda refers to request rather than copying it, so the parameter must outlive the run.
    // The same holds for the commands below.
    return run_blocking([&] {
        log()->info("SQLite DROP TABLE: table='{}', db='{}'", request.table_name, request.database_path);
        // Comes after the entry record, so a refused request still leaves a trace in the log, and
        // before any SQL is built from its texts.
        if (auto refused = nul_refusal(request)) return ApiResponse::failure(std::move(*refused));
        return run_schema_change(request.database_path, build_drop_table(request));
    });
}

ApiResponse sqlite_rename_table(SqliteRenameTableRequest request) {
    return run_blocking([&] {
        log()->info("SQLite RENAME TABLE: '{}' -> '{}', db='{}'", request.old_name, request.new_name,
                    request.database_path);
        if (auto refused = nul_refusal(request)) return ApiResponse::failure(std::move(*refused));
        return run_schema_change(request.database_path, build_rename_table(request));
    });
}

ApiResponse sqlite_add_column(SqliteAddColumnRequest request) {
    return run_blocking([&] {
        log()->info("SQLite ADD COLUMN: table='{}', column='{}', db='{}'", request.table_name, request.column_name,
                    request.database_path);
        if (auto refused = nul_refusal(request)) return ApiResponse::failure(std::move(*refused));
        return run_schema_change(request.database_path, build_add_column(request));
    });
}

ApiResponse sqlite_drop_column(SqliteDropColumnRequest request) {
    return run_blocking([&] {
        log()->info("SQLite DROP COLUMN: table='{}', column='{}', db='{}'", request.table_name, request.column_name,
                    request.database_path);
        if (auto refused = nul_refusal(request)) return ApiResponse::failure(std::move(*refused));
        return run_schema_change(request.database_path, build_drop_column(request));
    });
}

ApiResponse sqlite_create_index(SqliteCreateIndexRequest request) {
    return run_blocking([&] {
        log()->info("SQLite CREATE INDEX: index='{}', table='{}', db='{}'", request.index_name, request.table_name,
                    request.database_path);
        if (auto refused = nul_refusal(request)) return ApiResponse::failure(std::move(*refused));
        return run_schema_change(request.database_path, build_create_index(request));
    });
}

ApiResponse sqlite_drop_index(SqliteDropIndexRequest request) {
    return run_blocking([&] {
        log()->info("SQLite DROP INDEX: index='{}', db='{}'", request.index_name, request.database_path);
        if (auto refused = nul_refusal(request)) return ApiResponse::failure(std::move(*refused));
        // The builder runs while the arguments are evaluated, so its checks are complete before
        // run_schema_change starts.
        return run_schema_change(request.database_path, build_drop_index(request));
    });
}

}  // namespace tamrik::database_service
