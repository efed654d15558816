// sqlite_query, the guarded query road: one statement whose leading keyword makes it a read or a write,
// refused when it carries a forbidden keyword, run on a connection of its own. run_guarded_query is also
// the runner of the query-built commands.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/types.hpp"
#include "support/json/json.hpp"
#include "support/json/record.hpp"

namespace tamrik::database_service {

struct SqliteQueryRequest {
    std::string database_path;
    std::string query;
    std::optional<std::vector<Json>> params;
};

enum class StatementClass { read, write };

// The query as the guards see it: trimmed of Unicode white space and upper-cased with the full mapping.
std::string guarded_form(std::string_view query);
// The class of a guarded form by its leading keyword, or none when it is refused.
std::optional<StatementClass> classify_statement(std::string_view guarded);
// The first forbidden keyword that stands as a word between spaces (or at the start before a space).
std::optional<std::string_view> forbidden_keyword(std::string_view guarded);

// The whole road: classify, filter, open, run, close. Parameters bind by the lenient conversion of the
// builder runner (json_to_lenient_param). Every failure is inside the envelope.
ApiResponse run_guarded_query(const SqliteQueryRequest& request);

ApiResponse sqlite_query(SqliteQueryRequest request);

}  // namespace tamrik::database_service

TAMRIK_RECORD(tamrik::database_service::SqliteQueryRequest, database_path, query, params);
