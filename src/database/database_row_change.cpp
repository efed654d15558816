/*
 * Builds one UPDATE or DELETE statement from a request and runs it, answering with the number of
 * rows changed. A command logs the request, lets nul_refusal turn it away, has a build function
 * check the names and the confirmation, then hands the statement to run_row_change, which calls
 * execute_internal. The build functions touch no database, so a request they refuse ends before a
 * connection is opened. Truncation has no SQL of its own: it is a DELETE with the confirmation
 * already given.
 */
#include "database/database_row_change.hpp"

#include "database/database_nul_check.hpp"

#include <fmt/format.h>

#include "core/logging.hpp"
#include "database/database_identifier.hpp"
#include "database/database_runner.hpp"
#include "support/text/debug_text.hpp"
#include "support/text/white_space.hpp"

namespace tamrik::database_service {
namespace {

constexpr const char* kInvalidTableName = "Invalid table name";

auto log() { return logging::target("database_service"); }

// Appends " WHERE {condition}" for a condition that is not blank; false when there is none.
bool append_condition(std::string& sql, const std::optional<std::string>& where_conditions) {
    if (!where_conditions) return false;
    // White space alone counts as no condition, so a where text of "  " needs the same
    // confirmation as an absent one.
    const auto condition = white_space::trim(*where_conditions);
    if (condition.empty()) return false;
    sql += fmt::format(" WHERE {}", condition);
    return true;
}

// Runs a checked statement; the records name the command and differ between the three.
template <typename SuccessRecord, typename ErrorRecord>
ApiResponse run_row_change(const std::string& database_path, const BuiltStatement& built,
                           SuccessRecord success_record, ErrorRecord error_record) {
    // The values go along in placeholder order. execute_internal has already worded the error for
    // display, so it is passed on unchanged.
    auto result = execute_internal(database_path, built.sql, built.params);
    if (!result.success) {
        error_record(*result.error);
        return ApiResponse::failure(*result.error);
    }
    // Just one of the two records is called per run, and before the response is made.
    success_record(result.affected_rows);
    return ApiResponse::success_with(AffectedRowsResult{static_cast<std::int64_t>(result.affected_rows)});
}

}  // namespace

// Checks run in a fixed order and the first failure is the answer: empty data, table name, column
// names, then the missing condition. A request with several faults therefore reports only the
// earliest.
Expected<BuiltStatement, std::string> build_update(const SqliteUpdateRequest& request) {
    if (request.data.empty()) return unexpected(std::string("No data provided for update"));
    if (!is_valid_identifier(request.table_name)) return unexpected(std::string(kInvalidTableName));
    // A bad key is refused here rather than written as a stand-in column: on a table that has such a
    // column the value would land there and the call would report success.
    for (const auto& [key, value] : request.data.entries)
        if (!is_valid_identifier(key)) return unexpected(fmt::format("Invalid column name: {}", key));

    BuiltStatement built;
    std::vector<std::string> items;
    // One pass fills both lists, which keeps each placeholder at the position of its value. With
    // table people and data {"name": "Ann", "age": 5} the text is "UPDATE people SET name = ?, age
    // = ?" and params is ["Ann", 5]. A "?" inside the condition would raise the count SQLite needs
    // above params.size(), and bind_exactly would then refuse the statement.
    for (const auto& [key, value] : request.data.entries) {
        items.push_back(fmt::format("{} = ?", key));
        built.params.push_back(value);
    }
    built.sql = fmt::format("UPDATE {} SET {}", request.table_name, fmt::join(items, ", "));
    if (!append_condition(built.sql, request.where_conditions)) {
        // An unset confirmation counts as false. With a condition present the flag is not looked
        // at.
        if (!request.confirm_update_all.value_or(false))
            return unexpected(std::string("UPDATE without WHERE clause requires confirm_update_all: true"));
        built.all_rows = true;
    }
    return built;
}

// No values are bound here, so params stays empty and the condition has to carry its values as
// literals.
Expected<BuiltStatement, std::string> build_delete(const SqliteDeleteRequest& request) {
    if (!is_valid_identifier(request.table_name)) return unexpected(std::string(kInvalidTableName));
    BuiltStatement built;
    built.sql = fmt::format("DELETE FROM {}", request.table_name);
    if (!append_condition(built.sql, request.where_conditions)) {
        if (!request.confirm_delete_all.value_or(false))
            return unexpected(std::string("DELETE without WHERE clause requires confirm_delete_all=true"));
        built.all_rows = true;
    }
    return built;
}

Expected<BuiltStatement, std::string> build_truncate(const SqliteTruncateTableRequest& request) {
    // Positional initialisation: the nullopt is where_conditions and the true is
    // confirm_delete_all. A field inserted or moved in SqliteDeleteRequest changes what these two
    // mean.
    return build_delete({request.database_path, request.table_name, std::nullopt, true});
}

ApiResponse sqlite_update(SqliteUpdateRequest request) {
    // The lambda captures request by reference, so it must have finished before this function
    // returns.
    return run_blocking([&] {
        log()->info("SQLite UPDATE: table='{}', db='{}', fields={}, where={}", request.table_name,
                    request.database_path, debug_text::list(request.data.keys()), debug_text::optional_text(request.where_conditions));
        if (auto refused = nul_refusal(request)) return ApiResponse::failure(std::move(*refused));
        auto built = build_update(request);
        if (!built) return ApiResponse::failure(built.error());
        // Written before the statement runs, so the warning is present even when the update then
        // fails.
        if (built->all_rows)
            log()->warn("SQLite UPDATE ALL: Updating all records in table '{}' (confirmed)", request.table_name);
        const auto& table = request.table_name;
        return run_row_change(
            request.database_path, *built,
            [&](auto n) { log()->info("SQLite UPDATE SUCCESS: table='{}', affected_rows={}", table, n); },
            [&](const auto& e) { log()->error("SQLite UPDATE ERROR: table='{}', error='{}'", table, e); });
    });
}

ApiResponse sqlite_delete(SqliteDeleteRequest request) {
    return run_blocking([&] {
        log()->info("SQLite DELETE: table='{}', db='{}', where={}", request.table_name, request.database_path,
                    debug_text::optional_text(request.where_conditions));
        if (auto refused = nul_refusal(request)) return ApiResponse::failure(std::move(*refused));
        auto built = build_delete(request);
        if (!built) return ApiResponse::failure(built.error());
        const auto& table = request.table_name;
        return run_row_change(
            request.database_path, *built,
            [&](auto n) { log()->info("SQLite DELETE SUCCESS: table='{}', affected_rows={}", table, n); },
            [&](const auto& e) { log()->error("SQLite DELETE ERROR: table='{}', error='{}'", table, e); });
    });
}

// The statement is "DELETE FROM {table}", so the table, its columns and its indexes stay and only
// the rows go.
ApiResponse sqlite_truncate_table(SqliteTruncateTableRequest request) {
    return run_blocking([&] {
        log()->info("SQLite TRUNCATE TABLE: table='{}', db='{}'", request.table_name, request.database_path);
        if (auto refused = nul_refusal(request)) return ApiResponse::failure(std::move(*refused));
        auto built = build_truncate(request);
        if (!built) return ApiResponse::failure(built.error());
        const auto& table = request.table_name;
        return run_row_change(
            request.database_path, *built,
            [&](auto n) { log()->info("SQLite TRUNCATE SUCCESS: table='{}', rows_deleted={}", table, n); },
            [&](const auto& e) { log()->error("SQLite TRUNCATE ERROR: {}", e); });
    });
}

}  // namespace tamrik::database_service
