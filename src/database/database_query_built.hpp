// The query-built commands: sqlite_select assembles a SELECT from names, a condition, an order and a page
// window; sqlite_list_tables, sqlite_table_exists and sqlite_get_table_info run fixed schema queries. All
// run through run_guarded_query.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/types.hpp"
#include "support/expected.hpp"
#include "support/json/record.hpp"

namespace tamrik::database_service {

struct SqliteSelectRequest {
    std::string database_path;
    std::string table_name;
    std::optional<std::vector<std::string>> columns;
    std::optional<std::string> where_conditions;
    std::optional<std::string> order_by;
    std::optional<std::int64_t> limit;
    std::optional<std::int64_t> offset;
};

struct SqliteTableExistsRequest {
    std::string database_path;
    std::string table_name;
};

struct SqliteTableInfoRequest {
    std::string database_path;
    std::string table_name;
};

// The SELECT text of a request, or the refusal of a name ("Invalid table name", "Invalid column name").
Expected<std::string, std::string> build_select_sql(const SqliteSelectRequest& request);

ApiResponse sqlite_select(SqliteSelectRequest request);
ApiResponse sqlite_list_tables(std::string database_path);
ApiResponse sqlite_table_exists(SqliteTableExistsRequest request);
ApiResponse sqlite_get_table_info(SqliteTableInfoRequest request);

}  // namespace tamrik::database_service

TAMRIK_RECORD(tamrik::database_service::SqliteSelectRequest, database_path, table_name, columns, where_conditions,
              order_by, limit, offset);
TAMRIK_RECORD(tamrik::database_service::SqliteTableExistsRequest, database_path, table_name);
TAMRIK_RECORD(tamrik::database_service::SqliteTableInfoRequest, database_path, table_name);
