// Direct SQLite access for tests: sets up and inspects database files beside the commands under test.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace tamrik::testing {

struct SqliteCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};

// Runs SQL (several statements allowed) on the file, failing the test on an error.
inline void sqlite_exec(const std::string& path, const std::string& sql) {
    sqlite3* raw = nullptr;
    sqlite3_open(path.c_str(), &raw);
    std::unique_ptr<sqlite3, SqliteCloser> db(raw);
    char* message = nullptr;
    if (sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << (message ? message : "?");
        sqlite3_free(message);
    }
}

// The first column of the first row as text ("NULL" for null, "" for no row).
inline std::string sqlite_scalar(const std::string& path, const std::string& sql) {
    sqlite3* raw = nullptr;
    sqlite3_open(path.c_str(), &raw);
    std::unique_ptr<sqlite3, SqliteCloser> db(raw);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db.get());
        return "";
    }
    std::string out;
    if (sqlite3_step(statement) == SQLITE_ROW) {
        const auto* text = sqlite3_column_text(statement, 0);
        out = text ? reinterpret_cast<const char*>(text) : "NULL";
    }
    sqlite3_finalize(statement);
    return out;
}

}  // namespace tamrik::testing
