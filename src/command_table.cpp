// The shell's command table: one line a command, grouped by the subsystem that owns it.
#include "dispatcher.hpp"
#include "system_service.hpp"
#include "window_service.hpp"

#include "database_service.hpp"
#include "sqlite_transactions.hpp"

namespace tamrik {

const CommandTable& command_table() {
    static const CommandTable table = {
        // ---- Files and logs ----

        // ---- Database ----
        {"sqlite_run", command(arg<database_service::SqliteStatementRequest>("request"), database_service::sqlite_run)},
        {"sqlite_all", command(arg<database_service::SqliteStatementRequest>("request"), database_service::sqlite_all)},
        {"sqlite_transaction_begin", command(state<SqliteTransactions>(), arg<std::string>("databasePath"),
                                             database_service::sqlite_transaction_begin)},
        {"sqlite_transaction_run", command(state<SqliteTransactions>(), arg<std::uint64_t>("transaction"),
                                           arg<std::string>("query"), opt<std::vector<Json>>("params"),
                                           database_service::sqlite_transaction_run)},
        {"sqlite_transaction_all", command(state<SqliteTransactions>(), arg<std::uint64_t>("transaction"),
                                           arg<std::string>("query"), opt<std::vector<Json>>("params"),
                                           database_service::sqlite_transaction_all)},
        {"sqlite_transaction_end", command(state<SqliteTransactions>(), arg<std::uint64_t>("transaction"),
                                           arg<bool>("commit"), database_service::sqlite_transaction_end)},

        // ---- Processes, system and network ----

        // ---- Secret storage ----

        // ---- Web services ----

        // ---- Documents and images ----

        // ---- Desktop integration ----
        {"app_dir", command(system_service::app_dir)},
        {"app_info", command(system_service::app_info)},
        {"window_minimize", command(calling_window(), window_service::window_minimize)},
        {"window_maximize", command(calling_window(), window_service::window_maximize)},
        {"window_restore", command(calling_window(), window_service::window_restore)},
        {"window_set_always_on_top", command(calling_window(), arg<bool>("enabled"), window_service::window_set_always_on_top)},
        {"window_set_title", command(calling_window(), arg<std::string>("title"), window_service::window_set_title)},
        {"app_exit", command(application_handle(), window_service::app_exit)},
    };
    return table;
}

}  // namespace tamrik
