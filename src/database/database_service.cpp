// Connections, failure texts and the two single-statement commands.
#include "database/database_service.hpp"

#include "database/database_nul_check.hpp"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "support/io/os_error.hpp"
#include "support/text/white_space.hpp"

namespace tamrik::database_service {
namespace {

constexpr int kBusyTimeoutMs = 5000;
// SQLITE_OPEN_URI makes SQLite read "file:" names as URIs, the form folder_part leaves alone.
// SQLITE_OPEN_NOMUTEX drops SQLite's own lock on the connection, so two threads must not use one
// connection at the same time. With SQLITE_OPEN_EXRESCODE calls return extended codes, which is
// why open_connection masks the code before comparing it.
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX |
                           SQLITE_OPEN_EXRESCODE;

constexpr std::string_view kUriPrefix = "file:";

}  // namespace

// The folder part of a path: the path without its last component; a bare root has none. A URI file name
// has none either: its text before the last slash is no folder on disk ("file:/a/b.db?mode=ro" would
// otherwise create "./file:/a").
std::filesystem::path folder_part(const std::string& path) {
    if (std::string_view(path).substr(0, kUriPrefix.size()) == kUriPrefix) return {};
    std::filesystem::path p(path);
    // "/" stops here, while "/a.db" goes on and gives "/". A bare "a.db" passes too, but its
    // parent is empty, so open_database creates nothing for it.
    if (!p.has_relative_path()) return {};
    return p.parent_path();
}

// Call it before anything else touches the connection: the code, message and offset all describe
// the latest call on it. The message is copied because SQLite may overwrite its buffer on the next
// call.
SqliteFailure failure_of(sqlite3* db, int code, const std::string* sql) {
    SqliteFailure failure;
    failure.code = db ? sqlite3_extended_errcode(db) : code;
    // The connection may have no error recorded although the caller saw one; the caller's code
    // then stands, so a failure does not carry SQLITE_OK.
    if (failure.code == SQLITE_OK) failure.code = code;
    if (db) {
        if (const char* message = sqlite3_errmsg(db)) failure.message = message;
    }
    if (sql) {
        failure.sql = *sql;
        if (int offset = db ? sqlite3_error_offset(db) : -1; offset >= 0) failure.offset = offset;
    }
    return failure;
}

std::string sqlite_error_text(const SqliteFailure& failure) {
    if (failure.message) return *failure.message;
    return fmt::format("Error code {}: {}", failure.code, sqlite3_errstr(failure.code));
}

std::string sqlite_display_text(const SqliteFailure& failure) {
    // An offset exists only when failure_of was given the SQL. For "SELECT * FORM t" the text ends
    // in "in SELECT * FORM t at offset 9", counted in bytes from 0.
    if (failure.offset && failure.message)
        return fmt::format("{} in {} at offset {}", *failure.message, failure.sql, *failure.offset);
    return sqlite_error_text(failure);
}

Expected<Connection, SqliteFailure> open_connection(const std::string& path) {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, kOpenFlags, nullptr);
    Connection db(raw);  // closed on every early return
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle, and that handle holds the message, so it is
        // read before db closes. When SQLite could not allocate one, db is null and rc alone is
        // reported.
        SqliteFailure failure = failure_of(db.get(), rc);
        // The low byte of an extended code is its primary code: SQLITE_CANTOPEN_ISDIR is 526, and
        // 526 & 0xFF is 14, SQLITE_CANTOPEN. The path is added because SQLite's message does not
        // name the file.
        if ((failure.code & 0xFF) == SQLITE_CANTOPEN && failure.message)
            failure.message = fmt::format("{}: {}", *failure.message, path);
        return unexpected(std::move(failure));
    }
    sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
    // Foreign key enforcement belongs to the connection and is not stored in the file, so it is
    // set at each open.
    if (auto failure = execute_plain(db.get(), "PRAGMA foreign_keys = ON")) return unexpected(std::move(*failure));
    return db;
}

Expected<Connection, std::string> open_database(const std::string& path) {
    // Trimming serves only this test; a path with outer spaces is opened as given.
    if (white_space::trim(path).empty()) return unexpected(std::string("database_path is empty"));
    std::filesystem::path folder = folder_part(path);
    if (!folder.empty()) {
        std::error_code ec;
        (void)std::filesystem::status(folder, ec);
        // A missing folder also sets ec, so creation is tried only when the folder could not be
        // examined.
        if (ec) {
            std::error_code create_ec;
            std::filesystem::create_directories(folder, create_ec);
            if (create_ec)
                return unexpected(fmt::format("Could not create the folder of the database: {}", os_error_text(create_ec)));
        }
    }
    auto connection = open_connection(path);
    if (!connection)
        return unexpected(fmt::format("Could not open the database {}: {}", path, sqlite_error_text(connection.error())));
    return std::move(*connection);
}

std::optional<SqliteFailure> execute_plain(sqlite3* db, const char* sql) {
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return failure_of(db, rc);
    return std::nullopt;
}

// A view keeps its full length past a NUL, but c_str() callers do not: "a.db\0x" would open
// "a.db".
std::optional<std::string> nul_refusal(std::string_view name, std::string_view text) {
    if (text.find('\0') == std::string_view::npos) return std::nullopt;
    return fmt::format("{} contains a NUL byte: SQLite and the file system stop reading at it, so nothing was run", name);
}

namespace {

template <typename Operation>
ApiResponse on_database(const SqliteStatementRequest& request, Operation operation) {
    return run_blocking([&] {
        // Checked before open_database, so a refused request creates no folder or file.
        if (auto refused = nul_refusal(request)) return ApiResponse::failure(std::move(*refused));
        // Each request gets its own connection, closed when this callback returns.
        auto db = open_database(request.database_path);
        if (!db) return ApiResponse::failure(db.error());
        return operation(db->get(), request.params.value_or(std::vector<Json>{}));
    });
}

}  // namespace

ApiResponse sqlite_run(SqliteStatementRequest request) {
    return on_database(request, [&](sqlite3* db, const std::vector<Json>& params) {
        auto result = run_statement(db, request.query, params, kSqliteRunLabels);
        return result ? ApiResponse::success_with(*result) : ApiResponse::failure(result.error());
    });
}

ApiResponse sqlite_all(SqliteStatementRequest request) {
    return on_database(request, [&](sqlite3* db, const std::vector<Json>& params) {
        auto rows = query_rows_text(db, request.query, params, kSqliteAllLabels);
        return rows ? ApiResponse::success_json_text(std::move(*rows)) : ApiResponse::failure(rows.error());
    });
}

}  // namespace tamrik::database_service
