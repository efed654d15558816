// The shell's command table: one line a command, grouped by the subsystem that owns it.
#include "dispatcher.hpp"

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
    };
    return table;
}

}  // namespace tamrik
