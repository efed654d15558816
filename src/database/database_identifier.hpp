// The identifier check of the table and row builders: only names that pass it are written into SQL, bare.
#pragma once

#include <string_view>

namespace tamrik::database_service {

// A non-empty ASCII name of letters, digits and "_" that does not begin with a digit. SQL keywords pass.
bool is_valid_identifier(std::string_view name);

}  // namespace tamrik::database_service
