// The shell's command table: one line a command, grouped by the subsystem that owns it.
#include "dispatcher.hpp"

#include "database_service.hpp"
#include "json_query.hpp"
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
