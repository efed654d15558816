// The shell's command table: one line a command, grouped by the subsystem that owns it.
#include "dispatcher.hpp"
#include "json_query.hpp"

namespace tamrik {

const CommandTable& command_table() {
    static const CommandTable table = {
        // ---- Files and logs ----

        // ---- Database ----
        {"json_query", command(arg<database_service::JsonQueryRequest>("request"), database_service::json_query)},

        // ---- Processes, system and network ----

        // ---- Secret storage ----

        // ---- Web services ----

        // ---- Documents and images ----

        // ---- Desktop integration ----
    };
    return table;
}

}  // namespace tamrik
