// sqlite_create_table: one CREATE TABLE from a table name and an object of column names (or table
// constraint heads) to the SQL text that follows each.
#pragma once

#include <optional>
#include <string>

#include "core/types.hpp"
#include "support/expected.hpp"
#include "support/json/ordered_object.hpp"
#include "support/json/record.hpp"

namespace tamrik::database_service {

struct SqliteCreateTableRequest {
    std::string database_path;
    std::string table_name;
    // Entries are written in the page's key order, so table constraints given last stay after the
    // column definitions, where SQLite requires them.
    record::OrderedObject<std::string> columns;
    std::optional<bool> if_not_exists;  // absent counts as true
};

// True for a key that begins with a table-constraint head ("PRIMARY KEY", "UNIQUE", ...).
bool is_table_constraint(std::string_view key);

// The CREATE TABLE text, or the refusal of a name.
Expected<std::string, std::string> build_create_table_sql(const SqliteCreateTableRequest& request);

ApiResponse sqlite_create_table(SqliteCreateTableRequest request);

}  // namespace tamrik::database_service

TAMRIK_RECORD(tamrik::database_service::SqliteCreateTableRequest, database_path, table_name, columns, if_not_exists);
