// sqlite_insert: one row from an object of column names to values, on its own road into SQLite (own
// records and texts), reporting the new row's id.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/types.hpp"
#include "support/expected.hpp"
#include "support/json/json.hpp"
#include "support/json/ordered_object.hpp"
#include "support/json/record.hpp"

namespace tamrik::database_service {

struct SqliteInsertRequest {
    std::string database_path;
    std::string table_name;
    record::OrderedObject<Json> data;
};

struct InsertResult {
    std::int64_t id = 0;
    std::int64_t affected_rows = 0;
};

// The INSERT text with one "?" per column, or the text of the first check that fails.
Expected<std::string, std::string> build_insert_sql(const SqliteInsertRequest& request);

ApiResponse sqlite_insert(SqliteInsertRequest request);

}  // namespace tamrik::database_service

TAMRIK_RECORD(tamrik::database_service::SqliteInsertRequest, database_path, table_name, data);
TAMRIK_RECORD(tamrik::database_service::InsertResult, id, affected_rows);
