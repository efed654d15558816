#include "documents/spreadsheets/spreadsheet_service_records.hpp"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "support/text/double_text.hpp"
#include "support/text/keyed_hash.hpp"

namespace tamrik::spreadsheet_service {
namespace {

constexpr std::string_view kEmptyTitle = "__EMPTY";
constexpr std::string_view kNull = "null";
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

Status ColumnNames::add(std::string_view title) {
    if (title.empty()) title = kEmptyTitle;
    if (layout_.key_ends_.empty())
        if (auto refused = budget_.charge(3, records_)) return refused;  // each record's braces and comma
    // A name is charged in the `columns` array with its comma, and as a key in every record with its colon and
    // the comma after its value, before it is written where the keys end. Names are told apart there as JSON
    // strings, which are as distinct as the texts they write; a number that makes one unique goes inside its
    // quotes, needing no escape, and is charged once made.
    const auto charge = [&](std::uint64_t bytes, std::uint64_t in_array) -> Status {
        if (auto refused = budget_.charge(in_array)) return refused;
        return budget_.charge(bytes, records_);
    };
    std::size_t size = json::written_string_size(title);
    if (auto refused = charge(size + 2, size + 1)) return refused;
    memory::GrowingBytes& keys = layout_.keys_;
    const std::size_t begin = keys.size();
    json::write_string_to(keys, title);
    if (const auto found = find(keys.view().substr(begin)).first) {
        for (std::uint32_t k = next_[*found];; ++k) {
            keys.truncate(begin + size - 1);  // before the closing quote
            keys.append(fmt::format("_{}\"", k));
            if (find(keys.view().substr(begin)).first) continue;
            next_[*found] = k + 1;
            break;
        }
        const std::size_t number = keys.size() - begin - size;
        size += number;
        if (auto refused = charge(number, number)) {
            keys.truncate(begin);
            return refused;
        }
    }
    if (auto refused = insert()) {
        keys.truncate(begin);
        return refused;
    }
    return std::nullopt;
}

std::string_view ColumnNames::name(std::uint32_t column) const {
    const std::string_view key = layout_.key(column);
    return key.substr(0, key.size() - 1);
}

std::pair<std::optional<std::uint32_t>, std::size_t> ColumnNames::find(std::string_view name) const {
    if (slots_.empty()) return {std::nullopt, 0};
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = text::keyed_hash(name) & mask;; slot = (slot + 1) & mask) {
        if (slots_[slot] == 0) return {std::nullopt, slot};
        if (this->name(slots_[slot] - 1) == name) return {slots_[slot] - 1, slot};
    }
}

Status ColumnNames::insert() {
    // The names stay below the budget's limit, far below what a 32-bit end can point to.
    memory::GrowingBytes& keys = layout_.keys_;
    if (keys.size() + 1 > UINT32_MAX || layout_.key_ends_.size() + 1 >= UINT32_MAX / 4) return Failure{answer_too_large()};
    keys.push_back(':');
    layout_.key_ends_.push_back(static_cast<std::uint32_t>(keys.size()));
    next_.push_back(1);
    const std::size_t count = layout_.key_ends_.size();
    // At most half the slots are taken, so that a search soon ends at a free one.
    if (2 * count > slots_.size()) {
        slots_ = std::vector<std::uint32_t>();
        slots_.assign(std::max<std::size_t>(16, 2 * std::bit_ceil(count)), 0);
        for (std::uint32_t column = 0; column < count; ++column) slots_[find(name(column)).second] = column + 1;
    } else {
        slots_[find(name(static_cast<std::uint32_t>(count - 1))).second] = static_cast<std::uint32_t>(count);
    }
    return std::nullopt;
}

RecordLayout ColumnNames::take() {
    slots_ = {};
    next_ = {};
    return std::move(layout_);
}

void RecordLayout::write_columns(std::string& out) const {
    out += '[';
    for (std::size_t j = 0; j < columns(); ++j) {
        if (j > 0) out += ',';
        const std::string_view k = key(j);
        out.append(k.substr(0, k.size() - 1));
    }
    out += ']';
}

Status write_records(std::string& out, const RecordLayout& layout, std::size_t records, const WriteValue& write_value,
                     std::size_t end) {
    out += '[';
    for (std::size_t r = 0; r < records; ++r) {
        out += r == 0 ? "{" : ",{";
        for (std::size_t j = 0; j < layout.columns(); ++j) {
            if (j > 0) out += ',';
            out.append(layout.key(j));
            write_value(r, j, out);
            if (out.size() > end) return Failure{answer_too_large()};
        }
        out += '}';
    }
    out += ']';
    if (out.size() > end) return Failure{answer_too_large()};
    return std::nullopt;
}

}  // namespace tamrik::spreadsheet_service
