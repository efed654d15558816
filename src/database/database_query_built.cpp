#include "database/database_query_built.hpp"

#include "database/database_nul_check.hpp"

#include <fmt/format.h>

#include "core/logging.hpp"
#include "database/database_identifier.hpp"
#include "database/database_query.hpp"
#include "support/text/debug_text.hpp"
#include "support/text/white_space.hpp"

namespace tamrik::database_service {
namespace {

// Leaves out SQLite's internal tables, such as sqlite_sequence. This text meets the same guards as
// a caller's query, so it must keep starting with an allowed keyword and hold no forbidden one.
constexpr const char* kListTablesSql =
    "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name";
constexpr const char* kTableExistsSql = "SELECT name FROM sqlite_master WHERE type='table' AND name=?";
constexpr const char* kInvalidTableName = "Invalid table name";

auto log() { return logging::target("database_service"); }

ApiResponse guarded(const std::string& database_path, std::string sql, std::vector<Json> params = {}) {
    SqliteQueryRequest query{database_path, std::move(sql), std::nullopt};
    if (!params.empty()) query.params = std::move(params);
    return run_guarded_query(query);
}

// True for an empty array as well, so it tells a query that ran from one that failed, not whether
// rows were found.
bool has_rows(const ApiResponse& response) { return response.success && response.data.is_array(); }

}  // namespace

// Clauses are added in the order SQLite's grammar demands. Table "users" with columns "id" and
// "name", condition " age > 3 ", limit 10 and offset 20 gives "SELECT id, name FROM users WHERE
// age > 3 LIMIT 10 OFFSET 20".
Expected<std::string, std::string> build_select_sql(const SqliteSelectRequest& request) {
    if (!is_valid_identifier(request.table_name)) return unexpected(std::string(kInvalidTableName));
    std::string columns = "*";
    if (request.columns) {
        for (const auto& column : *request.columns)
            if (!is_valid_identifier(column)) return unexpected(std::string("Invalid column name"));
        columns = fmt::format("{}", fmt::join(*request.columns, ", "));
    }
    std::string sql = fmt::format("SELECT {} FROM {}", columns, request.table_name);
    if (request.where_conditions) {
        const auto condition = white_space::trim(*request.where_conditions);
        // A condition of white space alone is dropped, since a bare WHERE would be a syntax error.
        if (!condition.empty()) sql += fmt::format(" WHERE {}", condition);
    }
    if (request.order_by) sql += fmt::format(" ORDER BY {}", *request.order_by);
    if (request.limit) {
        sql += fmt::format(" LIMIT {}", *request.limit);
        // SQLite accepts OFFSET only after LIMIT, so an offset given without a limit is left out.
        if (request.offset) sql += fmt::format(" OFFSET {}", *request.offset);
    }
    return sql;
}

ApiResponse sqlite_select(SqliteSelectRequest request) {
    return run_blocking([&] {
        log()->info("SQLite SELECT: table='{}', db='{}', columns={}, where={}", request.table_name,
                    request.database_path, debug_text::optional_text_list(request.columns), debug_text::optional_text(request.where_conditions));
        if (auto refused = nul_refusal(request)) return ApiResponse::failure(std::move(*refused));
        auto sql = build_select_sql(request);
        if (!sql) return ApiResponse::failure(sql.error());
        auto response = guarded(request.database_path, std::move(*sql));
        if (has_rows(response))
            log()->info("SQLite SELECT SUCCESS: table='{}', rows_returned={}", request.table_name, response.data.size());
        else if (response.error)
            log()->error("SQLite SELECT ERROR: table='{}', error='{}'", request.table_name, *response.error);
        return response;
    });
}

ApiResponse sqlite_list_tables(std::string database_path) {
    return run_blocking([&] {
        log()->info("Listing tables in database '{}'", database_path);
        // There is no request record here to take field names from, so the argument's name is
        // given by hand.
        if (auto refused = nul_refusal("databasePath", database_path)) return ApiResponse::failure(std::move(*refused));
        auto response = guarded(database_path, kListTablesSql);
        if (!has_rows(response)) return ApiResponse::failure(response.error.value_or(""));
        Json names = Json::array();
        // Rows are objects keyed by column name, so the key must match the column in
        // kListTablesSql: [{"name":"a"},{"name":"b"}] becomes ["a","b"].
        for (const auto& row : response.data) {
            auto name = row.find("name");
            if (name != row.end() && name->is_string()) names.push_back(*name);
        }
        return ApiResponse::success_json(std::move(names));
    });
}

ApiResponse sqlite_table_exists(SqliteTableExistsRequest request) {
    return run_blocking([&] {
        log()->info("Checking if table '{}' exists in database '{}'", request.table_name, request.database_path);
        if (auto refused = nul_refusal(request)) return ApiResponse::failure(std::move(*refused));
        // The name is bound rather than written into the SQL, yet a malformed one still answers
        // with a failure instead of false.
        if (!is_valid_identifier(request.table_name)) return ApiResponse::failure(kInvalidTableName);
        auto response = guarded(request.database_path, kTableExistsSql, {Json(request.table_name)});
        if (!has_rows(response)) return ApiResponse::failure(response.error.value_or(""));
        // No rows gives false, and a row such as {"name":"users"} gives true; a failed query has
        // already returned above.
        return ApiResponse::success_json(!response.data.empty());
    });
}

ApiResponse sqlite_get_table_info(SqliteTableInfoRequest request) {
    return run_blocking([&] {
        log()->info("Getting table info for '{}' in database '{}'", request.table_name, request.database_path);
        if (auto refused = nul_refusal(request)) return ApiResponse::failure(std::move(*refused));
        if (!is_valid_identifier(request.table_name)) return ApiResponse::failure(kInvalidTableName);
        return guarded(request.database_path, fmt::format("PRAGMA table_info({})", request.table_name));
    });
}

}  // namespace tamrik::database_service
