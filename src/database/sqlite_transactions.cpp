/*
 * Keeps SQLite transactions open between separate calls by holding each one's connection in a
 * registry under an id. Beginning opens a connection, runs BEGIN IMMEDIATE and returns the id;
 * later statements look the id up and run on that connection; ending commits or rolls back. A
 * watchdog thread, started by the first begin, rolls back idle entries, and the bulk rollbacks
 * empty the registry at once. Whoever removes an entry from the registry also finishes it. Where
 * both locks are held, the registry lock is taken first.
 */
#include "database/sqlite_transactions.hpp"

#include "database/database_nul_check.hpp"

#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/logging.hpp"
#include "core/task_pool.hpp"
#include "support/io/os_error.hpp"

namespace tamrik::database_service {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kUnknownTransaction =
    "This transaction has ended: use tx only inside its sqliteTransaction() callback (it is also rolled back after "
    "30 seconds without statements)";
constexpr const char* kAlreadyEnded = "This transaction has already ended";
constexpr const char* kAlreadyOpen =
    "A transaction is already open on this database: run all its statements inside the same sqliteTransaction() "
    "callback";

// The path through the file system (links, "." and ".." resolved), or unchanged when that fails.
std::filesystem::path canonical_path(const std::string& path) {
    std::error_code ec;
    auto resolved = std::filesystem::canonical(path, ec);
    return ec ? std::filesystem::path(path) : resolved;
}

// Rolls back with the entry lock held; a failure is of no use to anyone, the connection closes anyway.
void roll_back(TransactionEntry& entry) { (void)execute_plain(entry.connection.get(), "ROLLBACK"); }

// Returns a shared copy, so the entry stays alive after the registry lock is released even if it
// is erased meanwhile; null for an unknown id.
std::shared_ptr<TransactionEntry> find(SqliteTransactions& transactions, std::uint64_t id) {
    auto& shared = *transactions.shared();
    std::lock_guard lock(shared.lock);
    auto it = shared.registry.transactions.find(id);
    return it == shared.registry.transactions.end() ? nullptr : it->second.second;
}

template <typename Statement>
ApiResponse on_transaction(SqliteTransactions& transactions, std::uint64_t id, Statement statement) {
    return run_blocking([&] {
        auto entry = find(transactions, id);
        if (!entry) return ApiResponse::failure(kUnknownTransaction);
        // Held for the whole statement: calls on one transaction take turns, and the watchdog,
        // finding the lock taken, skips the entry.
        std::lock_guard lock(entry->lock);
        entry->last_used = Clock::now();
        ApiResponse response = statement(entry->connection.get());
        // Stamped again so that idle time counts from the end: a statement that ran 40 seconds
        // leaves the transaction with zero idle time, not 40.
        entry->last_used = Clock::now();
        return response;
    });
}

}  // namespace

SqliteTransactions::SqliteTransactions(WatchdogTiming timing) : shared_(std::make_shared<Shared>(timing)) {}

std::string idle_limit_text(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0) return fmt::format("{}s", limit.count() / 1000);
    return fmt::format("{}ms", limit.count());
}

// Takes no entry lock, so it does not wait here for a running statement. Ids are not reset, so an
// old id cannot reach a later transaction.
TakenTransactions take_all_transactions(SqliteTransactions& transactions) {
    auto& shared = *transactions.shared();
    TakenTransactions taken;
    std::lock_guard lock(shared.lock);
    taken.reserve(shared.registry.transactions.size());
    for (auto& [id, slot] : shared.registry.transactions) taken.push_back(std::move(slot.second));
    shared.registry.transactions.clear();
    return taken;
}

void roll_back_taken(TakenTransactions taken) {
    for (auto& entry : taken) {
        {
            std::lock_guard lock(entry->lock);
            roll_back(*entry);
        }
        // The guard above is gone by now; it must be, since this may destroy the entry together
        // with its mutex.
        entry.reset();  // the connection closes with its last holder
    }
}

void rollback_all_transactions(SqliteTransactions& transactions) { roll_back_taken(take_all_transactions(transactions)); }

// The registry has been emptied on return, but a database stays write-locked until its rollback
// has run on the pool.
void rollback_all_transactions_in_background(SqliteTransactions& transactions) {
    auto taken = take_all_transactions(transactions);
    if (taken.empty()) return;
    task_pool::spawn([taken = std::move(taken)]() mutable { roll_back_taken(std::move(taken)); });
}

// Each pass holds the registry lock from the scan through the rollbacks, so begins, lookups and
// ends wait meanwhile. Idle ids are gathered first because erasing inside the range loop would
// invalidate its iterator. With the default limit of 30 s and period of 1 s, a rollback comes
// roughly 30 to 31 s after the last statement.
void transaction_watchdog(std::shared_ptr<SqliteTransactions::Shared> shared) {
    auto logger = logging::target("database_service");
    for (;;) {
        std::this_thread::sleep_for(shared->timing.period);
        std::lock_guard registry_lock(shared->lock);
        auto& transactions = shared->registry.transactions;
        std::vector<std::uint64_t> idle;
        for (auto& [id, slot] : transactions) {
            auto& entry = *slot.second;
            std::unique_lock entry_lock(entry.lock, std::try_to_lock);
            if (!entry_lock.owns_lock()) continue;  // a running statement is never cut short
            auto now = Clock::now();
            auto idle_for = now > entry.last_used ? now - entry.last_used : Clock::duration::zero();
            if (idle_for >= shared->timing.idle_limit) idle.push_back(id);
        }
        for (std::uint64_t id : idle) {
            auto it = transactions.find(id);
            auto entry = std::move(it->second.second);
            transactions.erase(it);
            logger->warn("SQLite transaction {} rolled back after {} without statements", id,
                         idle_limit_text(shared->timing.idle_limit));
            std::lock_guard entry_lock(entry->lock);
            roll_back(*entry);
        }
    }
}

// The database is opened and its path resolved before the registry lock is taken. From the
// duplicate check to the insertion the lock is held without a break, so two begins on one file
// cannot both pass. A failure returns before the insertion, leaving no entry behind.
ApiResponse sqlite_transaction_begin(std::shared_ptr<SqliteTransactions> transactions, std::string database_path) {
    return run_blocking([&] {
        if (auto refused = nul_refusal("databasePath", database_path)) return ApiResponse::failure(std::move(*refused));
        auto db = open_database(database_path);
        if (!db) return ApiResponse::failure(db.error());
        auto canonical = canonical_path(database_path);

        auto shared = transactions->shared();
        std::lock_guard lock(shared->lock);
        auto& registry = shared->registry;
        // Paths are compared in resolved form, so "./a.db" and "a.db" count as the same database.
        for (const auto& [id, slot] : registry.transactions)
            if (slot.first == canonical) return ApiResponse::failure(kAlreadyOpen);
        // The watchdog runs before any transaction is open: a transaction it could never roll back would
        // hold the database's write lock until the page goes. A thread the system refuses now is asked for
        // again at the next begin.
        if (!registry.watchdog_started) {
            try {
                std::thread(transaction_watchdog, shared).detach();
            } catch (const std::system_error& e) {
                return ApiResponse::failure(
                    fmt::format("Could not watch the transaction: {}", os_error_text(e.code())));
            }
            registry.watchdog_started = true;
        }
        // IMMEDIATE takes the write lock now, so a conflict with another writer shows here and not
        // at the first write.
        if (auto failure = execute_plain(db->get(), "BEGIN IMMEDIATE"))
            return ApiResponse::failure(sqlite_error_text(*failure));

        const std::uint64_t id = ++registry.next_id;
        auto entry = std::make_shared<TransactionEntry>();
        entry->connection = std::move(*db);
        entry->last_used = Clock::now();
        registry.transactions.emplace(id, std::make_pair(std::move(canonical), std::move(entry)));
        return ApiResponse::success_json(id);
    });
}

// SQLite stops reading at a NUL, so a query holding one is refused before the lookup. Missing
// params count as an empty list. A failed statement leaves the entry registered, still to be
// ended.
ApiResponse sqlite_transaction_run(std::shared_ptr<SqliteTransactions> transactions, std::uint64_t transaction,
                                   std::string query, std::optional<std::vector<Json>> params) {
    if (auto refused = nul_refusal("query", query)) return ApiResponse::failure(std::move(*refused));
    return on_transaction(*transactions, transaction, [&](sqlite3* db) {
        auto result = run_statement(db, query, params.value_or(std::vector<Json>{}), kTransactionRunLabels);
        return result ? ApiResponse::success_with(*result) : ApiResponse::failure(result.error());
    });
}

ApiResponse sqlite_transaction_all(std::shared_ptr<SqliteTransactions> transactions, std::uint64_t transaction,
                                   std::string query, std::optional<std::vector<Json>> params) {
    if (auto refused = nul_refusal("query", query)) return ApiResponse::failure(std::move(*refused));
    return on_transaction(*transactions, transaction, [&](sqlite3* db) {
        auto rows = query_rows_text(db, query, params.value_or(std::vector<Json>{}), kTransactionAllLabels);
        return rows ? ApiResponse::success_json_text(std::move(*rows)) : ApiResponse::failure(rows.error());
    });
}

// Removing the entry under the registry lock settles who ends the transaction: a second end gets
// the already-ended message. That lock is released before waiting for a running statement, so
// other transactions are not held up. The id is gone even when COMMIT fails.
ApiResponse sqlite_transaction_end(std::shared_ptr<SqliteTransactions> transactions, std::uint64_t transaction,
                                   bool commit) {
    return run_blocking([&] {
        std::shared_ptr<TransactionEntry> entry;
        {
            auto& shared = *transactions->shared();
            std::lock_guard lock(shared.lock);
            auto it = shared.registry.transactions.find(transaction);
            if (it == shared.registry.transactions.end()) return ApiResponse::failure(kAlreadyEnded);
            entry = std::move(it->second.second);
            shared.registry.transactions.erase(it);
        }
        std::lock_guard lock(entry->lock);
        sqlite3* db = entry->connection.get();
        if (!commit) {
            auto failure = execute_plain(db, "ROLLBACK");
            return failure ? ApiResponse::failure(sqlite_error_text(*failure)) : ApiResponse::success_unit();
        }
        if (auto failure = execute_plain(db, "COMMIT")) {
            // A failed COMMIT, for example on a deferred foreign key, can leave the transaction
            // open. The reply keeps the COMMIT error.
            roll_back(*entry);
            return ApiResponse::failure(sqlite_error_text(*failure));
        }
        return ApiResponse::success_unit();
    });
}

}  // namespace tamrik::database_service
