// Transactions that stay open across calls: the registry the window shell shares with the transaction
// commands, the idle watchdog, and the rollbacks of a page load and of the final exit.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/types.hpp"
#include "database/database_service.hpp"

namespace tamrik::database_service {

// One open transaction. The entry lock guards the connection and last_used; it is taken only after the
// registry lock has been released, or while the registry lock is held, never the other way round.
struct TransactionEntry {
    std::mutex lock;
    Connection connection;
    std::chrono::steady_clock::time_point last_used;
};

struct TransactionRegistry {
    std::unordered_map<std::uint64_t, std::pair<std::filesystem::path, std::shared_ptr<TransactionEntry>>> transactions;
    std::uint64_t next_id = 0;  // the last id issued
    bool watchdog_started = false;
};

struct WatchdogTiming {
    std::chrono::milliseconds idle_limit{30'000};
    std::chrono::milliseconds period{1'000};
};

// The shared state of the window shell. The watchdog thread keeps its own handle to the registry.
class SqliteTransactions {
public:
    explicit SqliteTransactions(WatchdogTiming timing = {});

    struct Shared {
        explicit Shared(WatchdogTiming t) : timing(t) {}
        std::mutex lock;  // the registry lock
        TransactionRegistry registry;
        const WatchdogTiming timing;
    };
    const std::shared_ptr<Shared>& shared() const { return shared_; }

private:
    std::shared_ptr<Shared> shared_;
};

// Transactions taken out of the registry, still to be rolled back.
using TakenTransactions = std::vector<std::shared_ptr<TransactionEntry>>;

// Empties the registry at once (ids and the watchdog flag stay).
TakenTransactions take_all_transactions(SqliteTransactions& transactions);
// Rolls each back, waiting for a statement still running on it, and closes its connection.
void roll_back_taken(TakenTransactions taken);
void rollback_all_transactions(SqliteTransactions& transactions);
// Empties the registry at once and leaves the rollbacks to a pool thread, for callers on the main loop.
void rollback_all_transactions_in_background(SqliteTransactions& transactions);

// The watchdog's body: every period, rolls back the transactions idle for the limit or longer. Never returns.
[[noreturn]] void transaction_watchdog(std::shared_ptr<SqliteTransactions::Shared> shared);

// The idle limit as the warning writes it: "30s" (whole seconds) or "250ms".
std::string idle_limit_text(std::chrono::milliseconds limit);

ApiResponse sqlite_transaction_begin(std::shared_ptr<SqliteTransactions> transactions, std::string database_path);
ApiResponse sqlite_transaction_run(std::shared_ptr<SqliteTransactions> transactions, std::uint64_t transaction,
                                   std::string query, std::optional<std::vector<Json>> params);
ApiResponse sqlite_transaction_all(std::shared_ptr<SqliteTransactions> transactions, std::uint64_t transaction,
                                   std::string query, std::optional<std::vector<Json>> params);
ApiResponse sqlite_transaction_end(std::shared_ptr<SqliteTransactions> transactions, std::uint64_t transaction,
                                   bool commit);

}  // namespace tamrik::database_service

namespace tamrik {
using database_service::SqliteTransactions;
}
