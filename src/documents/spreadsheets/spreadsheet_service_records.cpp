#include "documents/spreadsheets/spreadsheet_service_records.hpp"

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "support/text/double_text.hpp"

namespace tamrik::spreadsheet_service {
namespace {

constexpr std::string_view kEmptyTitle = "__EMPTY";
constexpr std::string_view kNull = "null";
// What a column's name holds beside its text: its place in the layout, among the seen titles and as a key.
constexpr std::uint64_t kTitleHeldBytes = 3 * sizeof(std::string) + 2 * sizeof(void*);
constexpr double kSecondsPerDay = 86400.0;
constexpr double kMillisecondsPerDay = 86400000.0;
constexpr double kIntegerTitleLimit = 1e15;
// Workbooks on the 1904 date system count their serials from 1904-01-01, 1462 days after the usual epoch.
constexpr double k1904Offset = 1462.0;
// Serial 60 is the 29 February 1900 that never was: earlier serials are one day short of the calendar.
constexpr double kFirstSerialAfterLeapBug = 60.0;
// 1899-12-30, the day serial 0 stands for, counted from 1970-01-01.
constexpr std::int64_t kEpochDaysFrom1970 = -25569;
// The calendar range of the date type whose rules the texts follow.
constexpr std::int64_t kMinYear = -262144;
constexpr std::int64_t kMaxYear = 262143;

// Rounds half away from zero and saturates at the limits of a 64-bit integer (NaN gives 0).
std::int64_t round_to_int64(double value) {
    if (std::isnan(value)) return 0;
    const double rounded = std::round(value);
    if (rounded >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (rounded < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(rounded);
}

std::string clock_text(std::int64_t seconds) {
    return fmt::format("{:02}:{:02}:{:02}", seconds / 3600, (seconds % 3600) / 60, seconds % 60);
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// Days since 1970-01-01 to the proleptic Gregorian calendar (H. Hinnant's civil_from_days).
CivilDate civil_from_days(std::int64_t days) {
    days += 719468;
    const std::int64_t era = floor_div(days, 146097);
    const auto day_of_era = static_cast<std::uint64_t>(days - era * 146097);
    const std::uint64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const std::uint64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::uint64_t mp = (5 * day_of_year + 2) / 153;
    const auto day = static_cast<unsigned>(day_of_year - (153 * mp + 2) / 5 + 1);
    const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    const std::int64_t year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

// Years beyond four digits carry their sign, as the date type writes them.
std::string year_text(std::int64_t year) {
    if (year < 0) return fmt::format("-{:04}", -year);
    if (year > 9999) return fmt::format("+{}", year);
    return fmt::format("{:04}", year);
}

std::string date_serial_text(const DateTimeSerial& serial) {
    double v = serial.days;
    if (serial.date1904) v += k1904Offset;
    if (v < kFirstSerialAfterLeapBug) v += 1;
    const std::int64_t ms = round_to_int64(v * kMillisecondsPerDay);
    const auto day_ms = static_cast<std::int64_t>(kMillisecondsPerDay);
    const std::int64_t days = floor_div(ms, day_ms);
    const std::int64_t in_day = ms - days * day_ms;
    // Done in steps so that no sum can overflow near the limits of the millisecond count.
    const CivilDate date = civil_from_days(days + kEpochDaysFrom1970);
    if (date.year < kMinYear || date.year > kMaxYear) return plain_decimal(serial.days);
    const std::string day_text = fmt::format("{}-{:02}-{:02}", year_text(date.year), date.month, date.day);
    if (in_day == 0) return day_text;
    const std::int64_t seconds = in_day / 1000;
    return fmt::format("{}T{}", day_text, clock_text(seconds));
}

std::string time_serial_text(double days) { return clock_text(round_to_int64(days * kSecondsPerDay)); }

std::string iso_date_time_text(const std::string& text) {
    const std::size_t t = text.find('T');
    if (t == std::string::npos) return text;
    const std::string date = text.substr(0, t);
    std::string time = text.substr(t + 1);
    if (const std::size_t dot = time.find('.'); dot != std::string::npos) time.resize(dot);
    if (time == "00:00:00") return date;
    return date + "T" + time;
}

// A run of digits and dots that reads as a decimal number: at least one digit and at most one dot.
std::optional<double> decimal_run(std::string_view run) {
    std::size_t digits = 0, dots = 0;
    for (char c : run) (c == '.' ? dots : digits) += 1;
    if (digits == 0 || dots > 1) return std::nullopt;
    return std::strtod(std::string(run).c_str(), nullptr);
}

std::string iso_duration_text(const std::string& text) {
    if (text.rfind("PT", 0) != 0) return text;
    double hours = 0, minutes = 0, seconds = 0;
    std::size_t run_start = 2;
    for (std::size_t i = 2; i < text.size(); ++i) {
        const char c = text[i];
        if ((c >= '0' && c <= '9') || c == '.') continue;
        if (c != 'H' && c != 'M' && c != 'S') return text;
        const auto number = decimal_run(std::string_view(text).substr(run_start, i - run_start));
        if (!number) return text;
        (c == 'H' ? hours : c == 'M' ? minutes : seconds) = *number;
        run_start = i + 1;
    }
    if (run_start != text.size()) return text;  // a number without its closing letter
    return clock_text(round_to_int64(hours * 3600 + minutes * 60 + seconds));
}

bool is_blank_row(const std::vector<Cell>& row) {
    for (const auto& cell : row)
        if (!is_blank(cell)) return false;
    return true;
}

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

std::string_view error_text(CellError error) {
    switch (error) {
        case CellError::Div0: return "#DIV/0!";
        case CellError::NA: return "#N/A";
        case CellError::Name: return "#NAME?";
        case CellError::Null: return "#NULL!";
        case CellError::Num: return "#NUM!";
        case CellError::Ref: return "#REF!";
        case CellError::Value: return "#VALUE!";
        case CellError::GettingData: return "#DATA!";
    }
    return "";
}

Json cell_to_json(const Cell& cell) {
    return std::visit(Overloaded{
                          [](std::monostate) -> Json { return nullptr; },
                          [](std::int64_t value) -> Json { return value; },
                          [](double value) -> Json { return std::isfinite(value) ? Json(value) : Json(nullptr); },
                          [](const std::string& text) -> Json { return text; },
                          [](bool value) -> Json { return value; },
                          [](const DateTimeSerial& serial) -> Json {
                              if (serial.duration || serial.days < 1) return time_serial_text(serial.days);
                              return date_serial_text(serial);
                          },
                          [](const IsoDateTime& value) -> Json { return iso_date_time_text(value.text); },
                          [](const IsoDuration& value) -> Json { return iso_duration_text(value.text); },
                          [](CellError error) -> Json { return std::string(error_text(error)); },
                          [](const SharedText& text) -> Json { return *text.text; },
                      },
                      cell);
}

bool is_blank(const Cell& cell) {
    if (std::holds_alternative<std::monostate>(cell)) return true;
    const std::string* text = cell_text(cell);
    return text && text->empty();
}

std::uint64_t written_size(const Cell& cell) {
    if (is_blank(cell)) return kNull.size();
    if (const std::string* text = cell_text(cell)) return json::written_string_size(*text);
    // A number, a boolean, an error or a date: a short text; an ISO text no longer than the workbook's.
    std::string text;
    write_cell_to(text, cell);
    return text.size();
}

const std::string* cell_text(const Cell& cell) {
    if (const auto* text = std::get_if<std::string>(&cell)) return text;
    if (const auto* shared = std::get_if<SharedText>(&cell)) return shared->text.get();
    return nullptr;
}

void write_cell_to(std::string& out, const Cell& cell) {
    if (const std::string* text = cell_text(cell)) json::write_string_to(out, *text);
    else json::write_to(out, cell_to_json(cell));
}

std::string title_text(const Json& cell) {
    switch (cell.type()) {
        case Json::value_t::string: return cell.get<std::string>();
        case Json::value_t::null: return "";
        case Json::value_t::number_float: {
            const double value = cell.get<double>();
            if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < kIntegerTitleLimit)
                return std::to_string(static_cast<std::int64_t>(value));
            return json::write(cell);
        }
        default: return json::write(cell);  // integers, booleans, arrays and objects
    }
}

std::string unique_title(const std::string& title, SeenTitles& seen) {
    const auto found = seen.find(title);
    if (found == seen.end()) {
        seen.emplace(title, 1);
        return title;
    }
    for (std::uint64_t k = found->second;; ++k) {
        std::string candidate = fmt::format("{}_{}", title, k);
        if (seen.count(candidate)) continue;
        seen[title] = k + 1;
        seen.emplace(candidate, 1);
        return candidate;
    }
}

Result<RecordLayout> record_layout(std::size_t row_count, const std::function<bool(std::size_t row)>& blank,
                                   const std::function<std::size_t(std::size_t row)>& width_of,
                                   const std::function<std::string(std::size_t row, std::size_t column)>& header_title,
                                   AnswerBudget& budget) {
    RecordLayout layout;
    std::size_t header = 0;
    while (header < row_count && blank(header)) ++header;
    if (header == row_count) return layout;

    std::size_t width = width_of(header);
    for (std::size_t i = header + 1; i < row_count; ++i) {
        if (blank(i)) continue;
        layout.data.push_back(i);
        width = std::max(width, width_of(i));
    }

    // The `columns` array's brackets; each name is held in the layout, among the seen titles and as a key.
    if (auto refused = budget.charge(2)) return *refused;
    if (auto refused = budget.charge(kTitleHeldBytes, width)) return *refused;
    SeenTitles seen;
    const std::size_t header_width = width_of(header);
    std::uint64_t key_bytes = 0;
    layout.columns.reserve(width);
    for (std::size_t j = 0; j < width; ++j) {
        std::string title = j < header_width ? header_title(header, j) : std::string();
        if (title.empty()) title = kEmptyTitle;
        std::string column = unique_title(title, seen);
        const std::uint64_t written = json::written_string_size(column);
        // In the `columns` array with its comma, and twice held beyond the layout's own place for it.
        if (auto refused = budget.charge(written + 1 + 2 * column.size())) return *refused;
        key_bytes += written + 2;  // as a key: its colon, and the comma after its value
        layout.columns.push_back(std::move(column));
    }
    // Each record: its braces and the comma before it, and every column's name as a key.
    if (auto refused = budget.charge(key_bytes + 3, layout.data.size())) return *refused;
    return layout;
}

Result<RecordLayout> cell_layout(const CellRows& rows, AnswerBudget& budget) {
    return record_layout(
        rows.size(), [&](std::size_t i) { return is_blank_row(rows[i]); }, [&](std::size_t i) { return rows[i].size(); },
        [&](std::size_t i, std::size_t j) { return title_text(cell_to_json(rows[i][j])); }, budget);
}

void write_cell_value(std::string& out, const CellRows& rows, std::size_t row, std::size_t column) {
    const auto& cells = rows[row];
    if (column < cells.size() && !is_blank(cells[column])) write_cell_to(out, cells[column]);
    else out += kNull;
}

Status write_records(std::string& out, const RecordLayout& layout, const WriteValue& write_value, std::size_t end) {
    std::vector<std::string> keys;  // each column's name as a JSON key, with its colon
    for (const std::string& column : layout.columns) {
        std::string& key = keys.emplace_back();
        json::write_string_to(key, column);
        key += ':';
    }
    out += '[';
    for (std::size_t r = 0; r < layout.data.size(); ++r) {
        out += r == 0 ? "{" : ",{";
        for (std::size_t j = 0; j < keys.size(); ++j) {
            if (j > 0) out += ',';
            out += keys[j];
            write_value(layout.data[r], j, out);
            if (out.size() > end) return Failure{answer_too_large()};
        }
        out += '}';
    }
    out += ']';
    if (out.size() > end) return Failure{answer_too_large()};
    return std::nullopt;
}

}  // namespace tamrik::spreadsheet_service
