// The row change commands: sqlite_update sets columns from an object, sqlite_delete removes the rows a
// condition selects, sqlite_truncate_table removes every row. Without a condition an update or delete
// runs only when the request confirms it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/types.hpp"
#include "support/expected.hpp"
#include "support/json/json.hpp"
#include "support/json/ordered_object.hpp"
#include "support/json/record.hpp"

namespace tamrik::database_service {

struct SqliteUpdateRequest {
    std::string database_path;
    std::string table_name;
    record::OrderedObject<Json> data;  // SET items follow the page's key order
    std::optional<std::string> where_conditions;
    std::optional<bool> confirm_update_all;
};

struct SqliteDeleteRequest {
    std::string database_path;
    std::string table_name;
    std::optional<std::string> where_conditions;
    std::optional<bool> confirm_delete_all;
};

struct SqliteTruncateTableRequest {
    std::string database_path;
    std::string table_name;
};

struct AffectedRowsResult {
    std::int64_t affected_rows = 0;
};

// A built statement and the values for its placeholders.
struct BuiltStatement {
    std::string sql;
    std::vector<Json> params;
    bool all_rows = false;  // no condition, confirmed
};

// The statements of a request, or the text of the first check that fails.
Expected<BuiltStatement, std::string> build_update(const SqliteUpdateRequest& request);
Expected<BuiltStatement, std::string> build_delete(const SqliteDeleteRequest& request);
Expected<BuiltStatement, std::string> build_truncate(const SqliteTruncateTableRequest& request);

ApiResponse sqlite_update(SqliteUpdateRequest request);
ApiResponse sqlite_delete(SqliteDeleteRequest request);
ApiResponse sqlite_truncate_table(SqliteTruncateTableRequest request);

}  // namespace tamrik::database_service

TAMRIK_RECORD(tamrik::database_service::SqliteUpdateRequest, database_path, table_name, data, where_conditions,
              confirm_update_all);
TAMRIK_RECORD(tamrik::database_service::SqliteDeleteRequest, database_path, table_name, where_conditions,
              confirm_delete_all);
TAMRIK_RECORD(tamrik::database_service::SqliteTruncateTableRequest, database_path, table_name);
TAMRIK_RECORD(tamrik::database_service::AffectedRowsResult, affected_rows);
