/*
 * Runs one SQL statement on a connection opened for that call and reports the change count or an
 * error text. execute_internal first makes sure the parent folder exists, because SQLite creates a
 * database file but not its folder, then opens the connection and gives the converted values to
 * run_single. That prepares, binds and steps in this order, and each step runs only if the one
 * before succeeded. Failures travel as StepFailure until execute_internal turns them into text.
 */
#include "database/database_runner.hpp"

#include <filesystem>
#include <limits>
#include <system_error>

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/logging.hpp"
#include "support/io/os_error.hpp"

namespace tamrik::database_service {
namespace {

auto log() { return logging::target("database_service"); }

}  // namespace

std::string display_text(const StepFailure& failure) {
    if (const auto* sqlite = std::get_if<SqliteFailure>(&failure)) return sqlite_display_text(*sqlite);
    // std::get throws when the variant holds another type, so a third kind of failure would need
    // its own branch before this line.
    return std::get<std::string>(failure);
}

MissingFolderOutcome create_missing_parent(const std::string& database_path) {
    MissingFolderOutcome outcome;
    struct stat facts {};
    if (::stat(database_path.c_str(), &facts) == 0) return outcome;
    outcome.file_missing = true;
    const auto folder = folder_part(database_path);
    // A path without a folder part has nothing to create; file_missing stays true for the caller.
    if (folder.empty()) return outcome;
    std::error_code ec;
    // A folder that already exists is not an error here, so only a real failure sets ec.
    std::filesystem::create_directories(folder, ec);
    if (ec) outcome.error = os_error_text(ec);
    return outcome;
}

SqlValue json_to_lenient_param(const Json& value) {
    if (value.is_boolean()) return std::int64_t(value.get<bool>() ? 1 : 0);
    // Has to come before the is_number_integer test, which is also true for unsigned values: read
    // as signed, a large one would wrap to a negative number. 9223372036854775807 still fits,
    // 9223372036854775808 becomes NULL.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return nullptr;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) return value.get<double>();
    if (value.is_string()) return value.get<std::string>();
    return nullptr;  // null, arrays and objects
}

// One output for each input in the same order. A value that turns into NULL keeps its slot, so the
// count checked by bind_exactly and the positions both hold.
std::vector<SqlValue> lenient_params(const std::vector<Json>& values) {
    std::vector<SqlValue> out;
    out.reserve(values.size());
    for (const auto& value : values) out.push_back(json_to_lenient_param(value));
    return out;
}

Expected<Statement, StepFailure> prepare_single(sqlite3* db, const std::string& sql) {
    Compiled compiled = compile(db, sql);
    if (compiled.failure) return unexpected(StepFailure(std::move(*compiled.failure)));
    if (compiled.several) return unexpected(StepFailure(std::string(kMultipleStatements)));
    // The statement can be null when the text holds nothing to run; bind_exactly and step_once
    // both accept that.
    return std::move(compiled.statement);
}

std::optional<StepFailure> bind_exactly(sqlite3* db, sqlite3_stmt* statement, const std::vector<SqlValue>& values) {
    // SQLite treats unbound parameters as NULL, so without this check a missing value would be
    // written silently. A null statement needs 0 values, and giving it one is refused with "Got 1,
    // needed 0".
    const int needed = statement ? sqlite3_bind_parameter_count(statement) : 0;
    if (values.size() != static_cast<std::size_t>(needed))
        return StepFailure(
            fmt::format("Wrong number of parameters passed to query. Got {}, needed {}", values.size(), needed));
    if (!statement) return std::nullopt;
    if (auto failure = bind_values(db, statement, values)) return StepFailure(std::move(*failure));
    return std::nullopt;
}

Expected<std::int64_t, StepFailure> step_once(sqlite3* db, sqlite3_stmt* statement) {
    if (!statement) return std::int64_t{0};  // a text of comments only has nothing to run
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW) {
        sqlite3_reset(statement);
        return unexpected(StepFailure(std::string(kExecuteReturnedResults)));
    }
    if (rc != SQLITE_DONE) {
        // The failure is read before the reset, since a later call on the connection can replace
        // its error message.
        auto failure = failure_of(db, rc);
        sqlite3_reset(statement);
        return unexpected(StepFailure(std::move(failure)));
    }
    // INSERT, UPDATE and DELETE set this count; a schema statement leaves the connection's
    // previous value in place.
    const std::int64_t changes = sqlite3_changes64(db);
    if (const int reset = sqlite3_reset(statement); reset != SQLITE_OK)
        return unexpected(StepFailure(failure_of(db, reset)));
    return changes;
}

// A local holds the statement, so it is released on each return path, before execute_internal
// closes the connection.
Expected<std::int64_t, StepFailure> run_single(sqlite3* db, const std::string& sql, const std::vector<SqlValue>& values) {
    auto statement = prepare_single(db, sql);
    if (!statement) return unexpected(std::move(statement).error());
    if (auto failure = bind_exactly(db, statement->get(), values)) return unexpected(std::move(*failure));
    return step_once(db, statement->get());
}

ExecuteResult execute_internal(const std::string& database_path, const std::string& sql,
                               const std::vector<Json>& params) {
    log()->info("SQLite EXECUTE INTERNAL: sql='{}', db='{}'", sql, database_path);
    auto fail = [](std::string text) {
        ExecuteResult result;
        result.error = std::move(text);
        return result;
    };

    if (auto folder = create_missing_parent(database_path); folder.error) {
        auto text = fmt::format("Failed to create database directory: {}", *folder.error);
        log()->error("{}", text);
        return fail(std::move(text));
    }
    auto db = open_connection(database_path);
    if (!db) {
        auto text = fmt::format("Failed to open database: {}", sqlite_display_text(db.error()));
        log()->error("{}", text);
        return fail(std::move(text));
    }
    auto changes = run_single(db->get(), sql, lenient_params(params));
    if (!changes) {
        auto error = display_text(changes.error());
        log()->error("SQLite EXECUTE ERROR: {}", error);
        // The log gets the bare error and the caller a prefixed one, such as "SQL execution
        // failed: Multiple statements provided".
        return fail(fmt::format("SQL execution failed: {}", error));
    }
    // The row id goes to the log only; it is 0 when nothing was inserted on this connection.
    log()->info("SQLite EXECUTE SUCCESS: affected_rows={}, last_insert_id={}", *changes,
                sqlite3_last_insert_rowid(db->get()));
    ExecuteResult result;
    result.success = true;
    result.affected_rows = static_cast<std::uint64_t>(*changes);
    return result;
}

}  // namespace tamrik::database_service
