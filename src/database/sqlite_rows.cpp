// The row conversion of database_service: result rows into JSON objects, as a DOM for callers that look
// at the values and as JSON text for the commands that only answer them.
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "database/database_service.hpp"
#include "support/memory/large_text.hpp"
#include "support/text/base64.hpp"
#include "support/text/utf8.hpp"

namespace tamrik::database_service {
namespace {

// One value of the current row; `bytes` points into SQLite's memory until the next step.
struct Cell {
    // Cells are reused from row to row, so only the member that `type` selects is current; the
    // others may hold values of earlier rows.
    int type = SQLITE_NULL;
    std::int64_t integer = 0;
    double real = 0;
    std::string_view bytes;
};

// Reads column i by its storage class in this row. A TEXT value that is not UTF-8 gives the fault's text.
std::optional<std::string> read_cell(sqlite3_stmt* statement, int i, Cell& cell) {
    // SQLite types each value, not the column, so the type is asked for in each row. It is asked
    // first because the type is undefined once a column call has converted the value.
    cell.type = sqlite3_column_type(statement, i);
    switch (cell.type) {
        case SQLITE_INTEGER: cell.integer = sqlite3_column_int64(statement, i); break;
        case SQLITE_FLOAT: cell.real = sqlite3_column_double(statement, i); break;
        case SQLITE_TEXT: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
            // The length is taken after sqlite3_column_text, so it counts the bytes of the UTF-8
            // form. Using it instead of a terminator keeps text after an embedded NUL.
            cell.bytes = std::string_view(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(statement, i)));
            if (auto fault = utf8::first_fault(cell.bytes)) return fmt::format("{} at index {}", utf8::fault_text(*fault), i);
            break;
        }
        case SQLITE_BLOB: {
            const void* blob = sqlite3_column_blob(statement, i);
            // SQLite gives a null pointer for an empty BLOB; it becomes an empty view and so an
            // empty Base64 string, not a JSON null.
            cell.bytes = std::string_view(static_cast<const char*>(blob),
                                          blob ? static_cast<std::size_t>(sqlite3_column_bytes(statement, i)) : 0);
            break;
        }
        default: break;
    }
    return std::nullopt;
}

// Steps to the end, handing each converted row to the writer.
template <typename Writer>
std::optional<RowFailure> step_rows(sqlite3* db, sqlite3_stmt* statement, const RowShape& shape, Writer& writer) {
    std::vector<Cell> cells(static_cast<std::size_t>(shape.columns));
    int rc;
    // The writer must copy what it needs inside row(), since the next step invalidates the bytes
    // the cells point to.
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        // The whole row is read before the writer sees it, so a fault in a late column leaves no
        // half-written row. Columns hidden by a repeated name are checked as well.
        for (int i = 0; i < shape.columns; ++i)
            if (auto fault = read_cell(statement, i, cells[static_cast<std::size_t>(i)])) return RowFailure(std::move(*fault));
        writer.row(cells);
    }
    // The loop also ends on errors, after some rows may have been written; only SQLITE_DONE means
    // the result is complete.
    if (rc != SQLITE_DONE) return RowFailure(failure_of(db, rc));
    return std::nullopt;
}

struct DomWriter {
    const RowShape& shape;
    Json rows = Json::array();

    static Json value(const Cell& cell) {
        switch (cell.type) {
            case SQLITE_INTEGER: return cell.integer;
            // JSON has no infinity or NaN, so a value such as 9e999 comes out as 0; TextWriter
            // does the same to keep both forms equal.
            case SQLITE_FLOAT: return std::isfinite(cell.real) ? Json(cell.real) : Json(0);
            case SQLITE_TEXT: return std::string(cell.bytes);
            case SQLITE_BLOB: return base64::encode(cell.bytes);
            default: return nullptr;
        }
    }
    void row(const std::vector<Cell>& cells) {
        Json object = Json::object();
        // Fields are appended directly, without a search for an equal key; this relies on
        // row_shape having made the keys unique.
        auto& fields = object.get_ref<Json::object_t&>();
        fields.reserve(shape.keys.size());
        for (std::size_t k = 0; k < shape.keys.size(); ++k)
            fields.emplace_back(shape.keys[k], value(cells[static_cast<std::size_t>(shape.source[k])]));
        rows.get_ref<Json::array_t&>().push_back(std::move(object));
    }
};

// Room made before each row; a longer row still fits, through the string's own growth.
constexpr std::size_t kRowRoom = 64 * 1024;

struct TextWriter {
    // Keys are escaped once here and reused for each row. The writer keeps only a reference to the
    // shape, which must outlive it.
    explicit TextWriter(const RowShape& shape) : shape(shape) {
        for (const auto& key : shape.keys) {
            std::string prefix;
            json::write_string_to(prefix, key);
            prefix += ':';
            key_texts.push_back(std::move(prefix));
        }
        out += '[';
    }
    const RowShape& shape;
    std::vector<std::string> key_texts;  // "\"key\":" for each key
    std::string out;
    bool first_row = true;

    void value(const Cell& cell) {
        switch (cell.type) {
            case SQLITE_INTEGER: {
                // The longest 64-bit value, -9223372036854775808, takes 20 characters, so the
                // conversion cannot run out of room.
                char buffer[24];
                auto end = std::to_chars(buffer, buffer + sizeof buffer, cell.integer).ptr;
                out.append(buffer, end);
                break;
            }
            case SQLITE_FLOAT:
                if (std::isfinite(cell.real)) out += json::format_double(cell.real);
                else out += '0';
                break;
            case SQLITE_TEXT: json::write_string_to(out, cell.bytes); break;
            case SQLITE_BLOB:
                // Base64 has no character that JSON escapes, so plain quotes are enough here,
                // unlike for TEXT.
                out += '"';
                out += base64::encode(cell.bytes);
                out += '"';
                break;
            default: out += "null";
        }
    }
    void row(const std::vector<Cell>& cells) {
        large_text::make_room(out, kRowRoom);
        // The comma goes before each row but the first, so two rows give [{"a":1},{"a":2}] and no
        // rows give [].
        out += first_row ? "{" : ",{";
        first_row = false;
        // key_texts, shape.keys and shape.source run in parallel, so k picks the key and the
        // column that fills it.
        for (std::size_t k = 0; k < key_texts.size(); ++k) {
            if (k) out += ',';
            out += key_texts[k];
            value(cells[static_cast<std::size_t>(shape.source[k])]);
        }
        out += '}';
    }
};

}  // namespace

// For SELECT 1 AS a, 2 AS b, 3 AS a the keys are a, b, the sources 2, 1 and the column count 3, so
// the row reads {"a":3,"b":2}. The count stays at 3 because step_rows reads by column, not by key.
Expected<RowShape, std::string> row_shape(sqlite3_stmt* statement) {
    RowShape shape;
    shape.columns = sqlite3_column_count(statement);
    for (int i = 0; i < shape.columns; ++i) {
        const char* raw = sqlite3_column_name(statement, i);
        if (!raw) return unexpected(std::string("SQLite could not give the name of a result column (out of memory)"));
        std::string_view name(raw);
        if (auto fault = utf8::first_fault(name))
            return unexpected(
                fmt::format("The name of result column {} is not valid UTF-8: {}", i, utf8::fault_text(*fault)));
        // The search ends at keys.size() for a new name, otherwise at the place the name already
        // has.
        std::size_t k = 0;
        while (k < shape.keys.size() && shape.keys[k] != name) ++k;
        if (k == shape.keys.size()) {
            shape.keys.emplace_back(name);
            shape.source.push_back(i);
        } else {
            shape.source[k] = i;  // a repeated name keeps its first place and takes the later value
        }
    }
    return shape;
}

Expected<Json, RowFailure> collect_rows(sqlite3* db, sqlite3_stmt* statement, const RowShape& shape) {
    DomWriter writer{shape};
    // On failure the rows gathered so far are dropped with the writer; the caller gets the whole
    // result or none of it.
    if (auto failure = step_rows(db, statement, shape, writer)) return unexpected(std::move(*failure));
    return std::move(writer.rows);
}

Expected<std::string, RowFailure> write_rows(sqlite3* db, sqlite3_stmt* statement, const RowShape& shape) {
    TextWriter writer(shape);
    if (auto failure = step_rows(db, statement, shape, writer)) return unexpected(std::move(*failure));
    // The constructor wrote the opening bracket; the array is closed only once all rows are in.
    writer.out += ']';
    // A member of a local object is not moved on return by itself; without std::move the whole
    // text would be copied.
    return std::move(writer.out);
}

}  // namespace tamrik::database_service
