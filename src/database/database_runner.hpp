// The builder roads into SQLite: the missing-folder rule, the lenient parameter conversion, one statement
// prepared, bound and stepped with the layer's fixed texts, and the builder statement runner
// execute_internal. Connections, failures and row conversion come from database_service.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "database/database_service.hpp"
#include "support/expected.hpp"
#include "support/json/json.hpp"

namespace tamrik::database_service {

inline constexpr std::string_view kMultipleStatements = "Multiple statements provided";
inline constexpr std::string_view kExecuteReturnedResults = "Execute returned results - did you mean to call query?";

// A failure of these steps: one reported by SQLite, or one of the fixed texts above (the same kinds as
// a failure of stepping through rows).
using StepFailure = RowFailure;
// sqlite_display_text of a SQLite failure, or the fixed text.
std::string display_text(const StepFailure& failure);

// When nothing can be found at the database path, creates the path's parent folder with every missing
// folder above it (0777 before the umask). `error` holds the system's text when that fails.
struct MissingFolderOutcome {
    bool file_missing = false;
    std::optional<std::string> error;
};
MissingFolderOutcome create_missing_parent(const std::string& database_path);

// The builder roads' conversion: nothing is refused. null, arrays, objects and integers above the signed
// 64-bit range become NULL; booleans 1 and 0.
SqlValue json_to_lenient_param(const Json& value);
std::vector<SqlValue> lenient_params(const std::vector<Json>& values);

// Prepares the text as exactly one statement ("Multiple statements provided" when another follows).
Expected<Statement, StepFailure> prepare_single(sqlite3* db, const std::string& sql);
// Binds the values to parameters 1..n; their number must equal the statement's parameter count.
std::optional<StepFailure> bind_exactly(sqlite3* db, sqlite3_stmt* statement, const std::vector<SqlValue>& values);
// Steps a statement that returns no rows once and resets it; the statement's change count.
Expected<std::int64_t, StepFailure> step_once(sqlite3* db, sqlite3_stmt* statement);

// Prepares, binds and steps one statement that returns no rows; its change count. The statement is
// finalized before this returns.
Expected<std::int64_t, StepFailure> run_single(sqlite3* db, const std::string& sql, const std::vector<SqlValue>& values);

// The runner's outcome; never serialised, each builder command makes its own envelope from it.
struct ExecuteResult {
    bool success = false;
    std::uint64_t affected_rows = 0;
    std::optional<std::string> error;
};

// Runs one built statement on a connection of its own, opened and closed for the call.
ExecuteResult execute_internal(const std::string& database_path, const std::string& sql,
                               const std::vector<Json>& params = {});

}  // namespace tamrik::database_service
