/*
 * Writes one row from an object of column names and values. The names go into the SQL text after a
 * check, while the values are bound to "?" marks and never become SQL. sqlite_insert runs its
 * checks first, then prepares the folder, opens the connection, runs the statement and reads the
 * new row's id. Each failing step logs its error and returns a failure envelope.
 */
#include "database/database_insert.hpp"

#include "database/database_nul_check.hpp"

#include <fmt/format.h>

#include "core/logging.hpp"
#include "database/database_identifier.hpp"
#include "database/database_runner.hpp"
#include "support/text/debug_text.hpp"

namespace tamrik::database_service {
namespace {

auto log() { return logging::target("database_service"); }

}  // namespace

Expected<std::string, std::string> build_insert_sql(const SqliteInsertRequest& request) {
    if (request.data.empty()) return unexpected(std::string("No data provided for insert"));
    if (!is_valid_identifier(request.table_name)) return unexpected(std::string("Invalid table name"));
    const auto keys = request.data.keys();
    for (const auto& key : keys)
        if (!is_valid_identifier(key)) return unexpected(fmt::format("Invalid column name: {}", key));
    // One mark per column: the keys "a" and "b" on table "t" give "INSERT INTO t (a, b) VALUES (?,
    // ?)".
    const std::vector<std::string_view> marks(keys.size(), "?");
    return fmt::format("INSERT INTO {} ({}) VALUES ({})", request.table_name, fmt::join(keys, ", "),
                       fmt::join(marks, ", "));
}

ApiResponse sqlite_insert(SqliteInsertRequest request) {
    return run_blocking([&] {
        const auto& table = request.table_name;
        if (auto refused = nul_refusal(request)) return ApiResponse::failure(std::move(*refused));
        log()->info("SQLite INSERT: table='{}', db='{}', fields={}", table, request.database_path,
                    debug_text::list(request.data.keys()));
        auto sql = build_insert_sql(request);
        if (!sql) return ApiResponse::failure(sql.error());

        // This comes after the checks, so a refused request touches no folder, and before the
        // open, because SQLite creates a missing file but not a missing directory.
        if (auto folder = create_missing_parent(request.database_path); folder.error) {
            log()->error("SQLite INSERT ERROR: table='{}', failed to create database directory: {}", table,
                         *folder.error);
            return ApiResponse::failure(fmt::format("Failed to create database directory: {}", *folder.error));
        }
        auto db = open_connection(request.database_path);
        if (!db) {
            const auto error = sqlite_display_text(db.error());
            log()->error("SQLite INSERT ERROR: table='{}', failed to open database: {}", table, error);
            return ApiResponse::failure(fmt::format("Failed to open database: {}", error));
        }
        std::vector<Json> values;
        // Marks bind by position, so the values must be in the order in which keys() gave the
        // column names.
        for (const auto& entry : request.data.entries) values.push_back(entry.second);
        auto changes = run_single(db->get(), *sql, lenient_params(values));
        if (!changes) {
            const auto error = display_text(changes.error());
            log()->error("SQLite INSERT ERROR: table='{}', error='{}'", table, error);
            return ApiResponse::failure(fmt::format("Database error: {}", error));
        }
        // SQLite keeps the last row id per connection, so it is read from the same db that ran the
        // insert, while that is still open.
        const InsertResult result{sqlite3_last_insert_rowid(db->get()), *changes};
        log()->info("SQLite INSERT SUCCESS: table='{}', new_id={}, affected_rows={}", table, result.id,
                    result.affected_rows);
        return ApiResponse::success_with(result);
    });
}

}  // namespace tamrik::database_service
