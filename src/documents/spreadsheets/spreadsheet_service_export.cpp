/*
 * Writes JSON rows to a .csv or .xlsx file and answers with the file's path or a failure text. The
 * type, the extension, the shape of the rows and the columns are checked before anything is
 * created on disk. The chosen columns then drive both writers: for each row they ask a lookup for
 * the cell under each column's key, and a key the row lacks gives no cell. The output goes to a
 * part file, which is committed only after the whole write succeeded, while a lock shared by
 * exports to the same target is held.
 */
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "documents/spreadsheets/spreadsheet_service.hpp"
#include "documents/spreadsheets/spreadsheet_service_csv.hpp"
#include "documents/spreadsheets/spreadsheet_service_xlsx.hpp"
#include "support/io/buffered_output.hpp"
#include "support/io/file_system.hpp"
#include "support/io/part_file.hpp"
#include "support/text/keyed_hash.hpp"
#include "support/text/unicode_case.hpp"

namespace tamrik::spreadsheet_service {
namespace {

// The sheet format's own limit (the last column is XFD); CSV output is not held to it.
constexpr std::size_t kMaxXlsxColumns = 16384;
constexpr std::size_t kCsvBuffer = 8 * 1024;
// Spreadsheet programs take this mark as the sign of UTF-8; without it they may read non-ASCII
// letters in a legacy code page.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kCsvRecordEnd = "\r\n";
// Rows with more keys than this get a hash index, so that each cell is one lookup and not a scan.
constexpr std::size_t kIndexedRowKeys = 16;

enum class Format { Xlsx, Csv };

// Exports to one target wait for each other: they would otherwise share one ".part" file, and the later
// one would fail on its lock (or, without it, write into the earlier one's file). The key is the target's
// folder as the system resolves it, so two spellings of one path share a lock.
class TargetLocks {
public:
    // The map holds only weak pointers, so a mutex lives as long as some export keeps the returned
    // pointer. The caller must keep it until the mutex is unlocked.
    std::shared_ptr<std::mutex> lock_for(const std::string& key) {
        std::lock_guard guard(mutex_);
        // Entries no export holds are dropped here, so the map does not grow with every path ever
        // written.
        for (auto it = locks_.begin(); it != locks_.end();) it = it->second.expired() ? locks_.erase(it) : std::next(it);
        auto& slot = locks_[key];
        // The last holder can let go without taking mutex_, even after the sweep above, so the
        // result of lock() decides and not the sweep.
        auto held = slot.lock();
        if (!held) {
            held = std::make_shared<std::mutex>();
            slot = held;
        }
        return held;
    }

private:
    // Guards the map only, and is not held while a file is written.
    std::mutex mutex_;
    std::map<std::string, std::weak_ptr<std::mutex>> locks_;
};

TargetLocks& target_locks() {
    static TargetLocks locks;
    return locks;
}

// Only the folder is resolved, since the file itself may not exist yet. In the folder /srv,
// "a.csv" has no parent, so "." resolves and the key is "/srv/a.csv". If resolving fails, the path
// as written is the key.
std::string target_key(const std::string& file_path) {
    const auto folder = fs::parent(file_path);
    const auto name = fs::file_name(file_path);
    const std::string folder_text = folder && !folder->empty() ? *folder : ".";
    // With a null buffer realpath allocates its result with malloc, hence std::free as the
    // deleter.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(folder_text.c_str(), nullptr), &std::free);
    if (!resolved || !name) return file_path;
    return fs::join(resolved.get(), *name);
}

// The cells of one row, found by key.
class RowLookup {
public:
    // The index holds views of the row's keys and pointers to its values, so the row must outlive
    // the lookup and stay unchanged. With 16 keys or fewer it stays empty, which tells find to
    // search the row itself.
    explicit RowLookup(const Json& row) : row_(row) {
        if (row.size() <= kIndexedRowKeys) return;
        for (const auto& [key, value] : row.items()) index_.emplace(key, &value);
    }
    const Json* find(const std::string& key) const {
        if (index_.empty()) {
            const auto it = row_.find(key);
            return it == row_.end() ? nullptr : &*it;
        }
        const auto it = index_.find(key);
        return it == index_.end() ? nullptr : it->second;
    }

private:
    const Json& row_;
    std::unordered_map<std::string_view, const Json*, text::KeyedHash, std::equal_to<>> index_;
};

using KeyViews = std::unordered_set<std::string_view, text::KeyedHash, std::equal_to<>>;

// The keys of all rows, each once: every header is then looked up once, not in every row.
KeyViews keys_of_rows(const std::vector<Json>& rows) {
    KeyViews keys;
    for (const auto& row : rows)
        for (const auto& [key, value] : row.items()) keys.insert(key);
    return keys;
}

// Resumes at `from` and leaves it just past the header it returns. With headers a, x, b, y and row
// keys a, b, the calls give 'x' (from = 2), 'y' (from = 4), then nothing. Without rows no header
// counts as missing, so a file with only a header row can be exported.
std::optional<std::string> next_missing_header(const std::vector<std::string>& headers, const std::vector<Json>& rows,
                                               const KeyViews& row_keys, std::size_t& from) {
    if (rows.empty()) return std::nullopt;
    for (; from < headers.size(); ++from)
        if (!row_keys.contains(headers[from])) return fmt::format("'{}'", headers[from++]);
    return std::nullopt;
}

Result<std::vector<std::string>> choose_columns(const ExportRequest& request) {
    if (request.headers) {
        std::vector<std::string> missing;
        const KeyViews row_keys = keys_of_rows(request.data);
        std::size_t from = 0;
        while (auto header = next_missing_header(*request.headers, request.data, row_keys, from)) missing.push_back(*header);
        if (!missing.empty())
            return Failure{fmt::format("headers {} are not keys of any row in data. headers are the keys of the row "
                                       "objects, in column order, and the header row shows them: to show other titles, "
                                       "rename the keys",
                                       fmt::join(missing, ", "))};
        return *request.headers;
    }
    // Without headers the columns are the union of the rows' keys, in order of first appearance:
    // rows with keys a, b and then b, c give a, b, c.
    std::vector<std::string> columns;
    text::KeyedSet seen;
    for (const auto& row : request.data)
        for (const auto& [key, value] : row.items())
            if (seen.insert(key).second) columns.push_back(key);
    return columns;
}

// A missing key and a null both give an empty field. Strings go out without JSON quotes; CSV
// quoting is left to append_csv_field.
std::string csv_field_text(const Json* value) {
    if (!value || value->is_null()) return {};
    if (value->is_string()) return value->get<std::string>();
    return json::write(*value);  // numbers, booleans, arrays and objects as compact JSON
}

Status write_csv(int fd, const std::vector<std::string>& columns, const std::vector<Json>& rows) {
    BufferedOutput output(fd, kCsvBuffer);
    if (auto failed = output.write(kUtf8Bom)) return failed;
    std::string record;
    const auto write_record = [&](const auto& field_at) -> Status {
        record.clear();
        for (std::size_t j = 0; j < columns.size(); ++j) {
            if (j > 0) record += ',';
            append_csv_field(record, field_at(j));
        }
        // A lone empty field would read back as an empty line, which holds no record.
        if (record.empty()) record = "\"\"";
        record += kCsvRecordEnd;
        return output.write(record);
    };
    if (auto failed = write_record([&](std::size_t j) { return std::string_view(columns[j]); })) return failed;
    for (const auto& row : rows) {
        const RowLookup lookup(row);
        // Declared outside the lambda because the lambda returns a view of it, which must last
        // until the field is appended to the record.
        std::string text;
        if (auto failed = write_record([&](std::size_t j) {
                text = csv_field_text(lookup.find(columns[j]));
                return std::string_view(text);
            }))
            return failed;
    }
    // The last records may still be in the buffer, so a failure to write them shows only here.
    return output.flush();
}

Status write_rows(Format format, const std::vector<std::string>& columns, const std::vector<Json>& rows,
                  const PartFile& part) {
    if (format == Format::Csv) return write_csv(part.fd(), columns, rows);
    return write_xlsx(part.path(), columns, rows.size(), [&](std::size_t i) {
        // Copies of the closure share one lookup, so a row's index is built once, however often
        // the closure is copied.
        return [lookup = std::make_shared<RowLookup>(rows[i])](const std::string& key) { return lookup->find(key); };
    });
}

Status write_export_file(const std::string& file_path, Format format, const std::vector<std::string>& columns,
                         const std::vector<Json>& rows) {
    // The order of these locals matters: they are destroyed in reverse, so the part file is gone
    // before the mutex is unlocked, and the mutex is unlocked before its pointer is released.
    const auto lock = target_locks().lock_for(target_key(file_path));
    std::lock_guard hold(*lock);
    // The ".part" file is removed by its destructor on every path that does not commit it.
    auto part = PartFile::create(file_path);
    if (!part) return part.error();
    if (auto failed = write_rows(format, columns, rows, *part)) return failed;
    return part->commit();
}

ApiResponse export_rows(const ExportRequest& request) {
    const std::string& type = request.export_type;
    if (type != "excel" && type != "csv")
        return ApiResponse::failure(
            fmt::format("Unsupported export_type '{}': use 'csv' (a .csv file) or 'excel' (a .xlsx file)", type));
    const Format format = type == "excel" ? Format::Xlsx : Format::Csv;
    const std::string_view wanted = format == Format::Xlsx ? "xlsx" : "csv";
    const auto extension = fs::extension(request.file_path);
    // The case of the extension does not matter: "Report.CSV" suits csv.
    if (!extension || unicode_case::to_lower(*extension) != wanted)
        return ApiResponse::failure(
            fmt::format("export_type '{}' writes a .{} file, but file_path is '{}'", type, wanted, request.file_path));
    // Comes before choose_columns, which goes through each row's keys.
    for (std::size_t i = 0; i < request.data.size(); ++i)
        if (!request.data[i].is_object())
            return ApiResponse::failure(
                fmt::format("data[{}] is not an object: each row is an object whose keys are the columns", i));
    auto columns = choose_columns(request);
    if (!columns) return ApiResponse::failure(columns.error().text);
    // Reached by rows that are all empty objects, or by an empty headers list.
    if (columns->empty())
        return ApiResponse::failure("Nothing to export: data has no rows with keys and there are no headers");
    if (format == Format::Xlsx && columns->size() > kMaxXlsxColumns)
        return ApiResponse::failure(fmt::format("{} columns: a .xlsx sheet holds at most {}", columns->size(), kMaxXlsxColumns));
    // The folder must exist before write_export_file, which resolves it for the lock's key and
    // creates the part file for the target.
    if (const auto folder = fs::parent(request.file_path); folder && !folder->empty())
        if (auto failed = fs::create_dir_all(*folder))
            return ApiResponse::failure(fmt::format("Could not create the folder {}: {}", *folder, failed->text));
    if (auto failed = write_export_file(request.file_path, format, *columns, request.data))
        return ApiResponse::failure(fmt::format("Could not write {}: {}", request.file_path, failed->text));
    return ApiResponse::success_with(request.file_path);
}

}  // namespace

// The request is moved into the closure, so the work owns its rows and does not refer to the
// caller's.
ApiResponse file_export(ExportRequest request) {
    return run_blocking([request = std::move(request)] { return export_rows(request); });
}

}  // namespace tamrik::spreadsheet_service
