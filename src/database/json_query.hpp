// json_query: picks part of a JSON file by a dotted path and keeps the rows that pass a one-comparison
// filter. Part of database_service, though it touches no database.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/types.hpp"
#include "support/json.hpp"
#include "support/record.hpp"

namespace tamrik::database_service {

struct JsonQueryRequest {
    std::string file_path;
    std::string path;
    std::optional<std::string> filter;
};

// The value the path names inside document, or the walk's failure message ("Key 'x' not found", ...).
struct PathWalk {
    Json* value = nullptr;
    std::string error;
};
PathWalk extract_json_path(Json& document, std::string_view path);

// A row: an object stays as it is, any other value becomes {"value": value}.
Json wrap_value_object(Json value);

// Keeps, in order, the rows that pass the filter; a filter of fewer than three words keeps all.
std::vector<Json> apply_json_filter(std::vector<Json> rows, std::string_view filter);

ApiResponse json_query(JsonQueryRequest request);

}  // namespace tamrik::database_service

TAMRIK_RECORD(tamrik::database_service::JsonQueryRequest, file_path, path, filter);
