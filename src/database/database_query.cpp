/*
 * Runs one SQL statement after judging its text. run_guarded_query derives an upper-cased form
 * used only for the checks, takes the statement's class from its first keyword and looks for
 * forbidden words. It then opens the database, prepares the text as the caller wrote it and passes
 * the statement to run_write or run_read by class. Both answer with a JSON array on success, so
 * callers can treat the data alike.
 */
#include "database/database_query.hpp"

#include "database/database_nul_check.hpp"

#include <array>

#include <fmt/format.h>

#include "core/logging.hpp"
#include "database/database_runner.hpp"
#include "database/database_service.hpp"
#include "support/text/unicode_case.hpp"
#include "support/text/white_space.hpp"

namespace tamrik::database_service {
namespace {

constexpr std::string_view kRefusedClass =
    "sqlite_query only allows SELECT/INSERT/UPDATE/DELETE/WITH/PRAGMA queries. Use the appropriate function for "
    "other operations.";
constexpr std::array<std::string_view, 5> kForbiddenKeywords = {"DROP", "ALTER", "TRUNCATE", "ATTACH", "DETACH"};
constexpr std::size_t kKeywordBytes = 6;      // SELECT, PRAGMA, INSERT, UPDATE, DELETE
constexpr std::size_t kShortKeywordBytes = 4;  // WITH

auto log() { return logging::target("database_service"); }

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The text is logged first, since moving it into the envelope gives up its content.
ApiResponse fail(std::string text) {
    log()->error("{}", text);
    return ApiResponse::failure(std::move(text));
}

ApiResponse run_write(sqlite3* db, sqlite3_stmt* statement, const std::vector<SqlValue>& values, bool insert) {
    if (auto failure = bind_exactly(db, statement, values))
        return fail(fmt::format("Write execution failed: {}", display_text(*failure)));
    auto changes = step_once(db, statement);
    if (!changes) return fail(fmt::format("Write execution failed: {}", display_text(changes.error())));
    Json summary = Json::object();
    summary["affected_rows"] = *changes;
    // Only an insert sets the row id, so an update or delete reports just its count. One inserted
    // row with id 7 gives [{"affected_rows":1,"last_insert_id":7}].
    if (insert) {
        const auto id = sqlite3_last_insert_rowid(db);
        log()->info("SQLite INSERT completed, {} rows affected, last_id={}", *changes, id);
        summary["last_insert_id"] = id;
    } else {
        log()->info("SQLite write completed, {} rows affected", *changes);
    }
    return ApiResponse::success_json(Json::array({std::move(summary)}));
}

ApiResponse run_read(sqlite3* db, sqlite3_stmt* statement, const std::vector<SqlValue>& values) {
    // The shape is read before binding, so a shape error is reported ahead of a parameter error. A
    // null statement has no shape and ends as an empty array.
    std::optional<RowShape> shape;
    if (statement) {
        auto read_shape = row_shape(statement);
        if (!read_shape) return fail(fmt::format("Row parsing failed: {}", read_shape.error()));
        shape = std::move(*read_shape);
    }
    if (auto failure = bind_exactly(db, statement, values))
        return fail(fmt::format("Query execution failed: {}", display_text(*failure)));
    Json rows = Json::array();
    if (statement) {
        auto collected = collect_rows(db, statement, *shape);
        if (!collected) return fail(fmt::format("Row parsing failed: {}", display_text(collected.error())));
        rows = std::move(*collected);
    }
    log()->info("SQLite query completed, {} rows returned", rows.size());
    return ApiResponse::success_json(std::move(rows));
}

}  // namespace

// Trimming lets the keyword tests look at the very start: "  select 1" becomes "SELECT 1". Full
// upper-casing can change the length ("ß" becomes "SS"), so positions in this form do not carry
// over to the query.
std::string guarded_form(std::string_view query) { return unicode_case::to_upper_full(white_space::trim(query)); }

std::optional<StatementClass> classify_statement(std::string_view guarded) {
    if (guarded.size() >= kKeywordBytes) {
        for (auto keyword : {"SELECT", "WITH", "PRAGMA"})
            if (starts_with(guarded, keyword)) return StatementClass::read;
        for (auto keyword : {"INSERT", "UPDATE", "DELETE"})
            if (starts_with(guarded, keyword)) return StatementClass::write;
        return std::nullopt;
    }
    // Only a text of four or five bytes gets here with a match; a longer one beginning with WITH
    // was classed above.
    if (guarded.size() >= kShortKeywordBytes && starts_with(guarded, "WITH")) return StatementClass::read;
    return std::nullopt;
}

std::optional<std::string_view> forbidden_keyword(std::string_view guarded) {
    // Keywords are tried in the order of the list, so a text with both ALTER and DROP reports
    // DROP. The search covers the whole text, string literals included: 'please drop it' written
    // in the query is refused, while the same words in a bound parameter are not looked at.
    // "DROP_AT" does not match, as no space follows the word.
    for (auto keyword : kForbiddenKeywords) {
        const std::string inside = fmt::format(" {} ", keyword);
        const std::string leading = fmt::format("{} ", keyword);
        if (guarded.find(inside) != std::string_view::npos || starts_with(guarded, leading)) return keyword;
    }
    return std::nullopt;
}

ApiResponse run_guarded_query(const SqliteQueryRequest& request) {
    log()->info("Executing SQLite query: {}", request.query);
    if (auto refused = nul_refusal(request)) return ApiResponse::failure(std::move(*refused));
    const std::string guarded = guarded_form(request.query);
    const auto statement_class = classify_statement(guarded);
    std::optional<std::string> refusal;
    // The class is judged first: "DROP TABLE t" has no allowed class and gets the general refusal,
    // while "SELECT 1; DROP TABLE t" counts as a read and is then refused by its keyword.
    if (!statement_class) {
        refusal = std::string(kRefusedClass);
    } else if (auto keyword = forbidden_keyword(guarded)) {
        refusal = fmt::format(
            "sqlite_query detected forbidden keyword '{}'. Use the appropriate function for this operation.", *keyword);
    }
    if (refusal) {
        log()->error("{} Query: {}", *refusal, request.query);
        return ApiResponse::failure(std::move(*refusal));
    }

    // Reads take this step as well as writes, and refused queries return before it.
    const auto folder = create_missing_parent(request.database_path);
    if (folder.error) return fail(fmt::format("Failed to create database directory: {}", *folder.error));
    if (folder.file_missing)
        log()->info("Database file {} does not exist, will be created automatically", request.database_path);

    auto db = open_connection(request.database_path);
    if (!db) return fail(fmt::format("Failed to open database: {}", sqlite_display_text(db.error())));
    // The caller's own text is prepared, not the guarded form, whose upper-casing would turn 'bob'
    // into 'BOB' inside literals. As statement is declared after db, it is destroyed first, the
    // order SQLite needs to close a connection.
    auto statement = prepare_single(db->get(), request.query);
    if (!statement) return fail(fmt::format("Failed to prepare statement: {}", display_text(statement.error())));

    const auto values = lenient_params(request.params.value_or(std::vector<Json>{}));
    if (*statement_class == StatementClass::write)
        return run_write(db->get(), statement->get(), values, starts_with(guarded, "INSERT"));
    return run_read(db->get(), statement->get(), values);
}

ApiResponse sqlite_query(SqliteQueryRequest request) {
    return run_blocking([&] { return run_guarded_query(request); });
}

}  // namespace tamrik::database_service
