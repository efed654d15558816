#include "database/json_query.hpp"

#include <charconv>
#include <cstdlib>
#include <optional>
#include <utility>

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/logging.hpp"
#include "support/file_system.hpp"
#include "support/heap_release.hpp"
#include "support/utf8.hpp"
#include "support/white_space.hpp"

namespace tamrik::database_service {
namespace {

constexpr std::string_view kRootPrefix = "$.";
constexpr std::string_view kValueKey = "value";

auto log() { return logging::target("database_service"); }

// Reads a whole decimal or exponent float as the page's numbers are compared: an optional sign, "inf",
// "infinity" and "nan" in any case; no spaces, no hexadecimal, nothing after the number.
std::optional<double> read_float(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.front() == '+' || text.front() == '-' || text.find('(') != std::string_view::npos)
        return std::nullopt;
    if (text.size() > 1 && (text[1] == 'x' || text[1] == 'X')) return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (end != text.data() + text.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        value = std::strtod(std::string(text).c_str(), nullptr);  // infinity or a subnormal/zero
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// An unsigned index: an optional "+", then one or more ASCII digits within 64 bits.
std::optional<std::uint64_t> read_index(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t index = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), index);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return index;
}

Json* member(Json* current, std::string_view name) {
    if (!current->is_object()) return nullptr;
    auto it = current->find(std::string(name));
    return it == current->end() ? nullptr : &*it;
}

// One step of the walk; the failure message when it cannot be taken.
std::optional<std::string> take_step(Json*& current, std::string_view step) {
    const bool indexed = step.find('[') != std::string_view::npos && step.find(']') != std::string_view::npos;
    if (!indexed) {
        current = member(current, step);
        if (!current) return fmt::format("Key '{}' not found", step);
        return std::nullopt;
    }
    const auto first_open = step.find('[');
    const std::string_view name = step.substr(0, first_open);
    std::string_view index_text = step.substr(first_open + 1);
    index_text = index_text.substr(0, index_text.find('['));  // a second "[..." is ignored
    while (!index_text.empty() && index_text.back() == ']') index_text.remove_suffix(1);

    current = member(current, name);
    if (!current) return fmt::format("Key '{}' not found", name);
    const auto index = read_index(index_text);
    if (!index) return fmt::format("Invalid array index: {}", index_text);
    if (!current->is_array() || *index >= current->size()) return fmt::format("Array index {} out of bounds", *index);
    current = &(*current)[static_cast<std::size_t>(*index)];
    return std::nullopt;
}

bool passes(const Json& row, std::string_view column, std::string_view op, const std::string& value_text) {
    auto it = row.find(std::string(column));
    if (it == row.end()) return false;
    const Json& field = *it;
    if (op == "=" || op == "==") {
        if (field.is_number()) {
            const auto wanted = read_float(white_space::trim(value_text));
            return wanted && field.get<double>() == *wanted;
        }
        if (field.is_string()) return field.get_ref<const std::string&>() == value_text;
        return false;
    }
    if (op == ">" || op == "<") {
        if (!field.is_number()) return false;
        const auto wanted = read_float(value_text);
        if (!wanted) return false;
        return op == ">" ? field.get<double>() > *wanted : field.get<double>() < *wanted;
    }
    return false;
}

std::string_view trim_char(std::string_view text, char c) {
    while (!text.empty() && text.front() == c) text.remove_prefix(1);
    while (!text.empty() && text.back() == c) text.remove_suffix(1);
    return text;
}

}  // namespace

PathWalk extract_json_path(Json& document, std::string_view path) {
    if (path.empty() || path == "$") return {&document, {}};
    if (path.substr(0, kRootPrefix.size()) == kRootPrefix) path.remove_prefix(kRootPrefix.size());
    Json* current = &document;
    for (;;) {
        const auto dot = path.find('.');
        if (auto failure = take_step(current, path.substr(0, dot))) return {nullptr, std::move(*failure)};
        if (dot == std::string_view::npos) break;
        path.remove_prefix(dot + 1);
    }
    return {current, {}};
}

Json wrap_value_object(Json value) {
    if (value.is_object()) return value;
    Json row = Json::object();
    row[std::string(kValueKey)] = std::move(value);
    return row;
}

std::vector<Json> apply_json_filter(std::vector<Json> rows, std::string_view filter) {
    const auto words = white_space::split(filter);
    if (words.size() < 3) return rows;
    std::string joined;
    for (std::size_t i = 2; i < words.size(); ++i) {
        if (i > 2) joined += ' ';
        joined += words[i];
    }
    const std::string value_text(trim_char(trim_char(joined, '\''), '"'));
    std::vector<Json> kept;
    for (auto& row : rows)
        if (passes(row, words[0], words[1], value_text)) kept.push_back(std::move(row));
    return kept;
}

ApiResponse json_query(JsonQueryRequest request) {
    std::size_t document_size = 0;
    ApiResponse response = run_blocking([&]() -> ApiResponse {
        log()->info("Querying JSON file: {}", request.file_path);
        struct stat facts {};
        if (::stat(request.file_path.c_str(), &facts) != 0) return ApiResponse::failure("JSON file does not exist");

        auto read = fs::read_file(request.file_path);
        if (read && !utf8::is_valid(*read)) read = Failure{std::string(fs::kNotUtf8)};
        if (!read) {
            auto message = fmt::format("Failed to read JSON file: {}", read.error().text);
            log()->error("{}", message);
            return ApiResponse::failure(std::move(message));
        }
        std::string text = std::move(*read);
        document_size = text.size();

        json::ParseError parse_error;
        auto document = json::parse(text, &parse_error);
        if (!document) {
            auto message = fmt::format("Failed to parse JSON: {}", parse_error.message);
            log()->error("{}", message);
            return ApiResponse::failure(std::move(message));
        }
        std::string().swap(text);

        auto walk = extract_json_path(*document, request.path);
        if (!walk.value) {
            auto message = fmt::format("JSON path extraction failed: {}", walk.error);
            log()->error("{}", message);
            return ApiResponse::failure(std::move(message));
        }

        std::vector<Json> rows;
        Json chosen = std::move(*walk.value);
        if (chosen.is_array()) {
            rows.reserve(chosen.size());
            for (auto& element : chosen) rows.push_back(wrap_value_object(std::move(element)));
        } else {
            rows.push_back(wrap_value_object(std::move(chosen)));
        }
        if (request.filter) rows = apply_json_filter(std::move(rows), *request.filter);

        log()->info("JSON query completed, {} rows returned", rows.size());
        Json data = Json::array();
        for (auto& row : rows) data.push_back(std::move(row));
        return ApiResponse::success_json(std::move(data));
    });
    // The parsed document was many small blocks, all free now.
    if (document_size >= memory::kLargeWork) memory::release_free_heap();
    return response;
}

}  // namespace tamrik::database_service
