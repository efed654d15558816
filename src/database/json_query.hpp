// json_query: picks part of a JSON file by a dotted path and keeps the rows that pass a one-comparison
// filter. Part of database_service, though it touches no database.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/types.hpp"
#include "support/json/json.hpp"
#include "support/json/record.hpp"

namespace tamrik::database_service {

struct JsonQueryRequest {
    std::string file_path;
    std::string path;
    std::optional<std::string> filter;
};

// A row: an object stays as it is, any other value becomes {"value": value}.
Json wrap_value_object(Json value);

// The one comparison a row must pass; a filter of fewer than three words keeps every row.
class JsonFilter {
public:
    explicit JsonFilter(std::string_view filter);
    bool keeps(const Json& row) const;

private:
    struct Comparison {
        std::string column;
        std::string op;
        std::string value_text;
    };
    std::optional<Comparison> comparison_;
};

// Reads the file in pieces of `piece` bytes while it walks the path, so that only the rows are held (the
// command reads pieces of 1 MiB; any size gives the same answer).
ApiResponse json_query_in_pieces(JsonQueryRequest request, std::size_t piece);
ApiResponse json_query(JsonQueryRequest request);

}  // namespace tamrik::database_service

TAMRIK_RECORD(tamrik::database_service::JsonQueryRequest, file_path, path, filter);
