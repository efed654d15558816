// The checked statement road of database_service: preparation under the authorizer, the placeholder and
// parameter checks, running a writing statement, and running a reading one (rows: sqlite_rows.cpp).
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "database/database_service.hpp"

namespace tamrik::database_service {
namespace {

constexpr std::string_view kDeniedTransaction = "transaction";
constexpr std::string_view kDeniedAttach = "attach";

// What the authorizer refused during one preparation; a later denial overwrites an earlier one.
struct DenialRecord {
    std::mutex mutex;
    std::string_view kind;
};

// SQLite calls this while it compiles a statement. SQLITE_DENY makes the preparation fail, and
// since that error does not say which rule was hit, the kind is left in the record for
// prepare_checked. COMMIT and ROLLBACK arrive as SQLITE_TRANSACTION too, RELEASE as
// SQLITE_SAVEPOINT.
int statement_authorizer(void* user, int action, const char*, const char*, const char*, const char*) {
    std::string_view kind;
    switch (action) {
        case SQLITE_TRANSACTION:
        case SQLITE_SAVEPOINT: kind = kDeniedTransaction; break;
        case SQLITE_ATTACH:
        case SQLITE_DETACH: kind = kDeniedAttach; break;
        default: return SQLITE_OK;
    }
    auto* record = static_cast<DenialRecord*>(user);
    std::lock_guard lock(record->mutex);
    record->kind = kind;
    return SQLITE_DENY;
}

// The authorizer is installed for exactly the lifetime of this guard, whatever the outcome.
class AuthorizerScope {
public:
    // SQLite keeps the bare pointer to the record, so the record must outlive this guard.
    AuthorizerScope(sqlite3* db, DenialRecord& record) : db_(db) { sqlite3_set_authorizer(db_, statement_authorizer, &record); }
    // Left installed, the callback would write to a dead record and also deny the COMMIT or
    // ROLLBACK that later ends a transaction on the same connection.
    ~AuthorizerScope() { sqlite3_set_authorizer(db_, nullptr, nullptr); }
    AuthorizerScope(const AuthorizerScope&) = delete;
    AuthorizerScope& operator=(const AuthorizerScope&) = delete;

private:
    sqlite3* db_;
};

}  // namespace

// Prepares the first statement, then keeps preparing what follows to learn whether there is a
// second one. For "SELECT 1; -- done" the rest compiles to no statement, so several stays false;
// for "SELECT 1; SELECT 2" it is set. Empty text gives neither a statement nor a failure, which
// the caller has to check for.
Compiled compile(sqlite3* db, std::string_view query) {
    Compiled out;
    const char* end = query.data() + query.size();
    const char* tail = nullptr;
    sqlite3_stmt* raw = nullptr;
    std::string sql(query);
    int rc = sqlite3_prepare_v2(db, query.data(), static_cast<int>(query.size()), &raw, &tail);
    out.statement.reset(raw);
    if (rc != SQLITE_OK) {
        out.failure = failure_of(db, rc, &sql);
        return out;
    }
    while (tail && tail < end) {
        std::string_view rest(tail, static_cast<std::size_t>(end - tail));
        const char* next = nullptr;
        sqlite3_stmt* extra_raw = nullptr;
        rc = sqlite3_prepare_v2(db, rest.data(), static_cast<int>(rest.size()), &extra_raw, &next);
        Statement extra(extra_raw);
        // A rest that fails to compile is reported as a failure, not as several, so "SELECT 1;
        // COMMIT" ends with the denial in the record.
        if (rc != SQLITE_OK) {
            std::string rest_sql(rest);
            out.failure = failure_of(db, rc, &rest_sql);
            return out;
        }
        if (extra) {
            out.several = true;
            return out;
        }
        // Without this exit the loop would prepare the same position again and never end.
        if (next == tail) break;  // a NUL byte ends what SQLite reads
        tail = next;
    }
    return out;
}

namespace {

// Called only once null, booleans, numbers and strings are ruled out, so whatever is not an array
// is called an object.
std::string_view kind_of(const Json& value) { return value.is_array() ? "an array" : "an object"; }

}  // namespace

// Maps one JSON value to a type SQLite can bind, with true and false stored as 1 and 0. The
// unsigned test must come before the integer test, since is_number_integer also holds for unsigned
// numbers.
Expected<SqlValue, std::string> json_to_sql_param(std::size_t index, const Json& value) {
    if (value.is_null()) return SqlValue(nullptr);
    if (value.is_boolean()) return SqlValue(std::int64_t(value.get<bool>() ? 1 : 0));
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        // SQLite integers are signed 64-bit: 9223372036854775807 stays an integer, while
        // 9223372036854775808 is bound as a double, and larger values can lose their last digits.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return SqlValue(static_cast<double>(u));
        return SqlValue(static_cast<std::int64_t>(u));
    }
    if (value.is_number_integer()) return SqlValue(value.get<std::int64_t>());
    if (value.is_number_float()) return SqlValue(value.get<double>());
    if (value.is_string()) return SqlValue(value.get<std::string>());
    return unexpected(fmt::format(
        "params[{}] is {}: SQLite stores text, numbers, true/false and null (JSON.stringify it to store it as text)",
        index, kind_of(value)));
}

// SQLite numbers parameters from 1, so values[0] goes to parameter 1. The counts are not compared
// here; prepare_checked has already matched them.
std::optional<SqliteFailure> bind_values(sqlite3* db, sqlite3_stmt* statement, const std::vector<SqlValue>& values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        int at = static_cast<int>(i + 1);
        int rc = std::visit(
            [&](const auto& v) -> int {
                using V = std::decay_t<decltype(v)>;
                // The type of the value picks the bind call at compile time. Text goes in with its
                // length, and SQLITE_TRANSIENT makes SQLite take its own copy, so the binding does
                // not depend on how long the values live.
                if constexpr (std::is_same_v<V, std::nullptr_t>) return sqlite3_bind_null(statement, at);
                else if constexpr (std::is_same_v<V, std::int64_t>) return sqlite3_bind_int64(statement, at, v);
                else if constexpr (std::is_same_v<V, double>) return sqlite3_bind_double(statement, at, v);
                else
                    return sqlite3_bind_text64(statement, at, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            },
            values[i]);
        if (rc != SQLITE_OK) return failure_of(db, rc);
    }
    return std::nullopt;
}

// Compiles and checks a statement without running or binding it; run_statement and prepare_reading
// bind the converted values after their own checks. The order here decides which message wins: a
// denial first, then several statements, then SQLite's own error, and only then the placeholders
// and params.
Expected<PreparedStatement, std::string> prepare_checked(sqlite3* db, std::string_view query,
                                                         const std::vector<Json>& params, std::string_view name) {
    DenialRecord record;
    Compiled compiled;
    {
        AuthorizerScope scope(db, record);
        compiled = compile(db, query);
    }
    if (compiled.failure || compiled.several) {
        std::string_view denied;
        {
            std::lock_guard lock(record.mutex);
            denied = record.kind;
        }
        if (denied == kDeniedTransaction)
            return unexpected(fmt::format("{} cannot open or end a transaction: to run several statements all or "
                                          "nothing use sqliteTransaction(databasePath, async (tx) => {{ ... }})",
                                          name));
        if (denied == kDeniedAttach)
            return unexpected(
                fmt::format("{} cannot ATTACH or DETACH databases: each call works on its database_path", name));
        if (compiled.several)
            return unexpected(fmt::format(
                "{} runs ONE statement: send each one in its own call, or several all or nothing with sqliteTransaction()",
                name));
        return unexpected(sqlite_error_text(*compiled.failure));
    }
    // Empty text or nothing but comments compiles without an error and ends up here.
    if (!compiled.statement) return unexpected(fmt::format("{}: the query has no SQL statement", name));

    sqlite3_stmt* statement = compiled.statement.get();
    // This is the highest parameter index, not a tally: for a lone ?5 it is 5. Indexes 1 to 4 then
    // have no name and 5 is named "?5", so the loop refuses it. Past the loop only plain ? remain,
    // and the index equals their number.
    const int count = sqlite3_bind_parameter_count(statement);
    for (int i = 1; i <= count; ++i) {
        if (const char* placeholder = sqlite3_bind_parameter_name(statement, i))
            return unexpected(fmt::format("Use ? placeholders: params are bound by position, in order ('{}' is a "
                                          "named or numbered placeholder)",
                                          placeholder));
    }
    if (params.size() != static_cast<std::size_t>(count))
        return unexpected(fmt::format("The statement has {} ? placeholder(s) and params has {} value(s): pass one "
                                      "value per ?, in order",
                                      count, params.size()));
    PreparedStatement prepared{std::move(compiled.statement), {}};
    prepared.values.reserve(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
        auto value = json_to_sql_param(i, params[i]);
        if (!value) return unexpected(std::move(value).error());
        prepared.values.push_back(std::move(*value));
    }
    return prepared;
}

// Accepts only statements that write and return no columns. Both tests run before the first step:
// SELECT is read-only with columns, INSERT ... RETURNING writes with columns, and a plain INSERT
// writes without them and goes on.
Expected<StatementRunResult, std::string> run_statement(sqlite3* db, std::string_view query,
                                                        const std::vector<Json>& params, const StatementLabels& labels) {
    auto prepared = prepare_checked(db, query, params, labels.name);
    if (!prepared) return unexpected(std::move(prepared).error());
    sqlite3_stmt* statement = prepared->statement.get();
    const bool read_only = sqlite3_stmt_readonly(statement) != 0;
    const bool has_columns = sqlite3_column_count(statement) > 0;
    if (read_only && has_columns) return unexpected(fmt::format("This statement only reads: run it with {}", labels.other));
    if (read_only)
        return unexpected(fmt::format(
            "{}: this statement does not change the database file (a PRAGMA setting would only last for this call)",
            labels.name));
    if (has_columns)
        return unexpected(fmt::format("{} returns {{changes, last_insert_rowid}}, not rows: write the statement "
                                      "without RETURNING (the id of a new row is last_insert_rowid)",
                                      labels.name));

    // sqlite3_changes64 keeps the count of the last INSERT, UPDATE or DELETE on the connection.
    // After a DELETE of 3 rows, a CREATE TABLE would still read 3; the unchanged total turns that
    // into 0.
    const sqlite3_int64 total_before = sqlite3_total_changes64(db);
    if (auto failure = bind_values(db, statement, prepared->values)) return unexpected(sqlite_error_text(*failure));
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) return unexpected(sqlite_error_text(failure_of(db, rc)));
    StatementRunResult result;
    result.changes = sqlite3_total_changes64(db) == total_before ? 0 : sqlite3_changes64(db);
    // Belongs to the connection, not the statement: after an UPDATE it is still the id of an
    // earlier insert, or 0 if there was none.
    result.last_insert_rowid = sqlite3_last_insert_rowid(db);
    return result;
}

namespace {

// A reading statement past every check, bound, with the keys of its rows.
struct ReadingStatement {
    PreparedStatement prepared;
    RowShape shape;
};

// The counterpart of run_statement: it wants a read-only statement with columns, and binds only
// after those checks and the row shape have passed. INSERT ... RETURNING has columns but is
// stopped by the read-only test.
Expected<ReadingStatement, std::string> prepare_reading(sqlite3* db, std::string_view query,
                                                        const std::vector<Json>& params, const StatementLabels& labels) {
    auto prepared = prepare_checked(db, query, params, labels.name);
    if (!prepared) return unexpected(std::move(prepared).error());
    sqlite3_stmt* statement = prepared->statement.get();
    if (!sqlite3_stmt_readonly(statement))
        return unexpected(fmt::format("{} only reads: this statement changes the database, run it with {}",
                                      labels.name, labels.other));
    if (sqlite3_column_count(statement) == 0)
        return unexpected(
            fmt::format("{} returns rows and this statement returns none: it is for SELECT and PRAGMA reads", labels.name));
    auto shape = row_shape(statement);
    if (!shape) return unexpected(std::move(shape).error());
    if (auto failure = bind_values(db, statement, prepared->values)) return unexpected(sqlite_error_text(*failure));
    return ReadingStatement{std::move(*prepared), std::move(*shape)};
}

std::string failure_text(RowFailure failure) {
    if (auto* text = std::get_if<std::string>(&failure)) return std::move(*text);
    return sqlite_error_text(std::get<SqliteFailure>(failure));
}

// The shared path of both reading calls, which differ only in the collector. The return type comes
// from the collector's own result; decltype does not call it. The local reading must stay alive
// until collect returns, because collect works on the bare statement it owns.
template <typename Collect>
auto read_rows(sqlite3* db, std::string_view query, const std::vector<Json>& params, const StatementLabels& labels,
               Collect collect) -> Expected<typename decltype(collect(db, nullptr, RowShape{}))::value_type, std::string> {
    auto reading = prepare_reading(db, query, params, labels);
    if (!reading) return unexpected(std::move(reading).error());
    auto rows = collect(db, reading->prepared.statement.get(), reading->shape);
    if (!rows) return unexpected(failure_text(std::move(rows).error()));
    return std::move(*rows);
}

}  // namespace

Expected<Json, std::string> query_rows(sqlite3* db, std::string_view query, const std::vector<Json>& params,
                                       const StatementLabels& labels) {
    return read_rows(db, query, params, labels, collect_rows);
}

Expected<std::string, std::string> query_rows_text(sqlite3* db, std::string_view query, const std::vector<Json>& params,
                                                   const StatementLabels& labels) {
    return read_rows(db, query, params, labels, write_rows);
}

}  // namespace tamrik::database_service
