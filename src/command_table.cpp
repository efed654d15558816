// The shell's command table: one line a command, grouped by the subsystem that owns it.
#include "dispatcher.hpp"
#include "file_service.hpp"
#include "folder_statistics.hpp"
#include "log_service.hpp"

namespace tamrik {

const CommandTable& command_table() {
    static const CommandTable table = {
        // ---- Files and logs ----
        {"file_read", command(arg<std::string>("path"), file_service::file_read)},
        {"file_write", command(arg<std::string>("path"), arg<std::string>("content"), opt<std::string>("encoding"),
                               file_service::file_write)},
        {"file_list", command(opt<std::string>("directory"), file_service::file_list)},
        {"file_find", command(arg<std::string>("directory"), opt<std::vector<std::string>>("extensions"),
                              file_service::file_find)},
        {"get_current_dir", command(file_service::get_current_dir)},
        {"file_create_dir", command(arg<std::string>("path"), file_service::file_create_dir)},
        {"file_delete", command(arg<std::string>("path"), file_service::file_delete)},
        {"file_copy", command(arg<std::string>("source"), arg<std::string>("destination"), file_service::file_copy)},
        {"file_move", command(arg<std::string>("source"), arg<std::string>("destination"), file_service::file_move)},
        {"analyze_folder_statistics", command(arg<std::string>("basePath"), file_service::analyze_folder_statistics)},
        {"log_write", command(arg<std::string>("level"), arg<std::string>("message"), opt<std::string>("module"),
                              log_service::log_write)},
        {"log_read", command(opt<std::uint64_t>("limit"), log_service::log_read)},
        {"log_clear", command(log_service::log_clear)},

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
