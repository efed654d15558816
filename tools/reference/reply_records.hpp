// The records that commands answer with, described for the reference (their members as the page reads
// them in an envelope's data). A record that only arguments use comes from the table itself.
#pragma once

#include <vector>

#include "support/json/json.hpp"

namespace tamrik::reference {

std::vector<Json> reply_records();

}  // namespace tamrik::reference
