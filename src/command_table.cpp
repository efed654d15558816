// The shell's command table: one line a command, grouped by the subsystem that owns it.
#include "dispatcher.hpp"

#include "compression_service.hpp"

namespace tamrik {

const CommandTable& command_table() {
    static const CommandTable table = {
        // ---- Files and logs ----
        {"file_compress", command(arg<compression_service::CompressRequest>("request"), compression_service::file_compress)},
        {"file_decompress", command(arg<compression_service::DecompressRequest>("request"), compression_service::file_decompress)},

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
