// The shell's command table: one line a command, grouped by the subsystem that owns it.
#include "dispatcher.hpp"
#include "system_service.hpp"

namespace tamrik {

const CommandTable& command_table() {
    static const CommandTable table = {
        // ---- Files and logs ----

        // ---- Database ----

        // ---- Processes, system and network ----

        // ---- Secret storage ----

        // ---- Web services ----

        // ---- Documents and images ----

        // ---- Desktop integration ----
        {"app_dir", command(system_service::app_dir)},
        {"app_info", command(system_service::app_info)},
    };
    return table;
}

}  // namespace tamrik
