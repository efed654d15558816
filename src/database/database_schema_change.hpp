// The schema change commands: drop, rename, add and drop columns, create and drop indexes. Each checks
// its names, builds one statement and runs it through execute_internal; the answer is a sentence.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/types.hpp"
#include "support/expected.hpp"
#include "support/json/record.hpp"

namespace tamrik::database_service {

struct SqliteDropTableRequest {
    std::string database_path;
    std::string table_name;
    // Unset counts as false: dropping a table that does not exist is then an error from SQLite.
    std::optional<bool> if_exists;
};

struct SqliteRenameTableRequest {
    std::string database_path;
    // Both names must pass the identifier check before the statement is built.
    std::string old_name;
    std::string new_name;
};

struct SqliteAddColumnRequest {
    std::string database_path;
    std::string table_name;
    std::string column_name;
    // What follows the column name in ADD COLUMN: the type and any constraints, such as "TEXT
    // DEFAULT 'x'".
    std::string column_definition;
};

struct SqliteDropColumnRequest {
    std::string database_path;
    std::string table_name;
    std::string column_name;
};

struct SqliteCreateIndexRequest {
    std::string database_path;
    std::string index_name;
    std::string table_name;
    // The order is kept in the index, so (last, first) and (first, last) are different indexes.
    std::vector<std::string> columns;
    std::optional<bool> unique;
    // When set, SQLite accepts an index name that is already taken and leaves the existing index
    // as it is, even if its columns differ.
    std::optional<bool> if_not_exists;
};

struct SqliteDropIndexRequest {
    std::string database_path;
    std::string index_name;
    // Unset counts as false, as for dropping a table.
    std::optional<bool> if_exists;
};

// What a checked request runs and says.
struct SchemaChange {
    // The build functions fill these fields by position, so a change of order here must be made in
    // each of them.
    std::string sql;
    std::string success_record;  // the info record after the statement ran
    std::string confirmation;    // the data of the answer
    std::string error_label;     // the error record reads "{error_label}: {error}"
};

// Each build function either fills all four texts or returns the refusal shown to the caller. None
// of them opens the database, so they can be called on their own to see the statement.
Expected<SchemaChange, std::string> build_drop_table(const SqliteDropTableRequest& request);
Expected<SchemaChange, std::string> build_rename_table(const SqliteRenameTableRequest& request);
Expected<SchemaChange, std::string> build_add_column(const SqliteAddColumnRequest& request);
Expected<SchemaChange, std::string> build_drop_column(const SqliteDropColumnRequest& request);
Expected<SchemaChange, std::string> build_create_index(const SqliteCreateIndexRequest& request);
Expected<SchemaChange, std::string> build_drop_index(const SqliteDropIndexRequest& request);

// The commands take their request by value, and their work inside run_blocking refers to that
// copy.
ApiResponse sqlite_drop_table(SqliteDropTableRequest request);
ApiResponse sqlite_rename_table(SqliteRenameTableRequest request);
ApiResponse sqlite_add_column(SqliteAddColumnRequest request);
ApiResponse sqlite_drop_column(SqliteDropColumnRequest request);
ApiResponse sqlite_create_index(SqliteCreateIndexRequest request);
ApiResponse sqlite_drop_index(SqliteDropIndexRequest request);

}  // namespace tamrik::database_service

// Repeats the field names of the struct, so a renamed or removed field has to be changed here too.
TAMRIK_RECORD(tamrik::database_service::SqliteDropTableRequest, database_path, table_name, if_exists);
TAMRIK_RECORD(tamrik::database_service::SqliteRenameTableRequest, database_path, old_name, new_name);
TAMRIK_RECORD(tamrik::database_service::SqliteAddColumnRequest, database_path, table_name, column_name,
              column_definition);
TAMRIK_RECORD(tamrik::database_service::SqliteDropColumnRequest, database_path, table_name, column_name);
TAMRIK_RECORD(tamrik::database_service::SqliteCreateIndexRequest, database_path, index_name, table_name, columns,
              unique, if_not_exists);
TAMRIK_RECORD(tamrik::database_service::SqliteDropIndexRequest, database_path, index_name, if_exists);
