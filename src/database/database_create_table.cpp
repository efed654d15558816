/*
 * Turns a request into one CREATE TABLE statement and runs it. sqlite_create_table refuses NUL
 * bytes, lets build_create_table_sql check the names and write the text, then hands that text to
 * execute_internal. A failure at one of these steps ends in a failure envelope with its message;
 * success carries null data. Definitions go into the SQL as the request gives them.
 */
#include "database/database_create_table.hpp"

#include "database/database_nul_check.hpp"

#include <array>
#include <vector>

#include <fmt/format.h>

#include "core/logging.hpp"
#include "database/database_identifier.hpp"
#include "database/database_runner.hpp"
#include "support/text/debug_text.hpp"

namespace tamrik::database_service {
namespace {

constexpr std::array<std::string_view, 6> kConstraintHeads = {"FOREIGN KEY", "CONSTRAINT", "PRIMARY KEY",
                                                              "UNIQUE",      "CHECK",      "INDEX"};

auto log() { return logging::target("database_service"); }

}  // namespace

bool is_table_constraint(std::string_view key) {
    // substr shortens to what the key has, so a key shorter than the head compares unequal and
    // does not throw. Letter case counts.
    for (auto head : kConstraintHeads)
        if (key.substr(0, head.size()) == head) return true;
    return false;
}

Expected<std::string, std::string> build_create_table_sql(const SqliteCreateTableRequest& request) {
    if (!is_valid_identifier(request.table_name)) return unexpected(std::string("Invalid table name"));
    std::vector<std::string> entries;
    for (const auto& [key, definition] : request.columns.entries) {
        if (!is_table_constraint(key) && !is_valid_identifier(key))
            return unexpected(fmt::format("Invalid column name: {}", key));
        // One space joins the two: "id" with "INTEGER" gives "id INTEGER", and "PRIMARY KEY" with
        // "(a, b)" gives "PRIMARY KEY (a, b)".
        entries.push_back(fmt::format("{} {}", key, definition));
    }
    return fmt::format("CREATE TABLE {}{} ({})", request.if_not_exists.value_or(true) ? "IF NOT EXISTS " : "",
                       request.table_name, fmt::join(entries, ", "));
}

ApiResponse sqlite_create_table(SqliteCreateTableRequest request) {
    // Capturing by reference holds because run_blocking calls the work before it returns, while
    // request is still alive.
    return run_blocking([&] {
        log()->info("SQLite CREATE TABLE: table='{}', db='{}', columns={}", request.table_name, request.database_path,
                    debug_text::list(request.columns.keys()));
        if (auto refused = nul_refusal(request)) return ApiResponse::failure(std::move(*refused));
        auto sql = build_create_table_sql(request);
        if (!sql) return ApiResponse::failure(sql.error());
        auto result = execute_internal(request.database_path, *sql);
        if (!result.success) {
            log()->error("SQLite CREATE TABLE ERROR: table='{}', error='{}'", request.table_name, *result.error);
            return ApiResponse::failure(*result.error);
        }
        log()->info("SQLite CREATE TABLE SUCCESS: table='{}' created successfully", request.table_name);
        return ApiResponse::success_unit();
    });
}

}  // namespace tamrik::database_service
