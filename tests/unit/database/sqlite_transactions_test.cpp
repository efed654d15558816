// The transaction commands through the real dispatcher on real database files: ids, one transaction per
// database, statements inside, commit and rollback (a failing COMMIT included), the idle watchdog with
// short injected timing, and the rollbacks of a page load and of the exit.
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "core/logging.hpp"
#include "database/sqlite_transactions.hpp"
#include "support/reply.hpp"
#include "support/scratch_folder.hpp"
#include "support/threads_refused.hpp"

namespace tamrik {
namespace {

using namespace std::chrono_literals;
using database_service::WatchdogTiming;
using testing::call_reply;
using testing::parse;
using testing::Reply;
using testing::ScratchFolder;

// These texts are compared whole with the error replies. The first answers a statement and the
// second answers an end, for an id that has ended and for one that was never issued. The 30
// seconds is fixed wording: a state with a 1 s limit still answers with it.
constexpr const char* kHasEnded =
    "This transaction has ended: use tx only inside its sqliteTransaction() callback (it is also rolled back after "
    "30 seconds without statements)";
constexpr const char* kAlreadyEnded = "This transaction has already ended";
constexpr const char* kAlreadyOpen =
    "A transaction is already open on this database: run all its statements inside the same sqliteTransaction() "
    "callback";

// Warning lines of every target, captured from the first test on (before any watchdog thread exists, so
// adding the sink races with no logging thread).
std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> captured_lines() {
    // The function-local static adds the sink once per process, however many tests call this. The
    // level is set to warn in the same step.
    static auto sink = [] {
        // The ring keeps the last 256 lines and older ones drop out, so a test has to look for its
        // line soon after the event.
        auto s = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256);
        // Level, logger name and message, separated by spaces. The expected lines below therefore
        // start with "warning database_service".
        s->set_pattern("%l %n %v");
        logging::add_sink(s);
        logging::set_level(spdlog::level::warn);
        return s;
    }();
    return sink;
}

// Matches a part of a formatted line. Lines of earlier tests stay in the sink while ids start at 1
// again with each state, so a test needs a text of its own: the two watchdog tests that look for a
// rollback line differ in their limit, "1s" and "300ms".
bool logged(const std::string& line) {
    for (const auto& l : captured_lines()->last_formatted())
        if (l.find(line) != std::string::npos) return true;
    return false;
}

// Each test gets its own folder, app and transaction state, so ids and open transactions do not
// carry over from one test to the next.
class Transactions : public ::testing::Test {
protected:
    void SetUp() override {
        captured_lines();
        // The default limit is 30 s, so a test that keeps this timing sees no idle rollback as
        // long as it leaves no longer gap between statements. The tests of the watchdog replace it
        // with a short one.
        use_timing(WatchdogTiming{});
    }

    // Replaces app and state together and points the call options at the new app. Call it before
    // the first begin of a test: an id from the former state means nothing to the new one.
    void use_timing(WatchdogTiming timing) {
        app = std::make_shared<testing::HeadlessApp>();
        // The fixture keeps its own handle because the page load and exit rollbacks are called
        // directly on the state, not through a command.
        state = std::make_shared<SqliteTransactions>(timing);
        app->manage(state);
        options.app = app;
    }

    // Hands back the whole reply, for tests that expect a refusal. Where the id is needed, begun()
    // is the one to use.
    Reply begin(const std::string& path) const {
        Json a = Json::object();
        a["databasePath"] = path;
        return call_reply("sqlite_transaction_begin", a, options);
    }
    std::uint64_t begun(const std::string& path) const {
        Reply reply = begin(path);
        // Throws because a gtest ASSERT cannot be used in a function that returns a value. The
        // exception fails the test before it goes on with an id it never got.
        if (!reply.success()) throw std::runtime_error("begin failed: " + reply.error());
        return reply.data().get<std::uint64_t>();
    }
    // Parameters come as JSON text, so a case table can hold them as plain strings. The default
    // "null" of run() and all() sends a JSON null, not a missing key.
    Reply statement(const char* cmd, std::uint64_t id, const std::string& query, const std::string& params) const {
        Json a = Json::object();
        a["transaction"] = id;
        a["query"] = query;
        a["params"] = parse(params);
        return call_reply(cmd, a, options);
    }
    Reply run(std::uint64_t id, const std::string& query, const std::string& params = "null") const {
        return statement("sqlite_transaction_run", id, query, params);
    }
    Reply all(std::uint64_t id, const std::string& query, const std::string& params = "null") const {
        return statement("sqlite_transaction_all", id, query, params);
    }
    Reply end(std::uint64_t id, bool commit) const {
        Json a = Json::object();
        a["transaction"] = id;
        a["commit"] = commit;
        return call_reply("sqlite_transaction_end", a, options);
    }
    // A statement outside every transaction, on a connection of its own.
    static Reply single(const char* cmd, const std::string& path, const std::string& query) {
        // The single statement commands take their arguments nested under "request" with
        // database_path, while the transaction commands take a flat databasePath. No options are
        // passed, so these calls do not involve the fixture's state.
        Json request = Json::object();
        request["database_path"] = path;
        request["query"] = query;
        Json a = Json::object();
        a["request"] = request;
        return call_reply(cmd, a);
    }
    // The committed state.
    Json read(const std::string& path, const std::string& query) const {
        Reply reply = single("sqlite_all", path, query);
        // A failed read must not pass for an empty result, so it ends the test instead.
        if (!reply.success()) throw std::runtime_error("read failed: " + reply.error());
        return reply.data();
    }
    Reply write(const std::string& path, const std::string& query) const { return single("sqlite_run", path, query); }
    // No connection holds a lock of the database that a writer would wait for: a connection without a
    // busy timeout takes the exclusive lock at once, or fails at once.
    static bool no_lock_held(const std::string& path) {
        sqlite3* raw = nullptr;
        // Opening alone takes no lock, so the probe is the BEGIN EXCLUSIVE. The && skips it when
        // the open has failed.
        const bool free = sqlite3_open(path.c_str(), &raw) == SQLITE_OK &&
                          sqlite3_exec(raw, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
        // The probe undoes its own transaction and so leaves the database as it was.
        if (free) sqlite3_exec(raw, "ROLLBACK", nullptr, nullptr, nullptr);
        // Closed on the failure path too, since sqlite3_open normally hands out a handle even when
        // it reports an error.
        sqlite3_close(raw);
        return free;
    }
    // The entry of an open transaction, as a running statement holds it.
    std::shared_ptr<database_service::TransactionEntry> entry_of(std::uint64_t id) const {
        auto& shared = *state->shared();
        // The registry lock covers the lookup only. The returned handle is a copy that keeps the
        // entry alive after the registry has dropped it. The id must belong to an open
        // transaction.
        std::lock_guard lock(shared.lock);
        return shared.registry.transactions.at(id).second;
    }
    void make_table(const std::string& path) const {
        // The ASSERT leaves only this helper, not the test that called it. The UNIQUE name is what
        // lets a test provoke a constraint error with a repeated value.
        ASSERT_TRUE(write(path, "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT UNIQUE)").success());
    }

    // Has to stay above the two paths: members are initialized in declaration order and both paths
    // are built from it. Destruction runs in reverse, so the fixture gives up its state and app
    // before the folder.
    ScratchFolder dir;
    std::string a_db = dir.file("a.db");
    std::string b_db = dir.file("b.db");
    std::shared_ptr<testing::HeadlessApp> app;
    std::shared_ptr<SqliteTransactions> state;
    testing::CallOptions options;
};

TEST_F(Transactions, IdsStartAtOneAndAreNeverReused) {
    EXPECT_EQ(begun(a_db), 1u);
    EXPECT_EQ(begun(b_db), 2u);
    EXPECT_TRUE(end(1, true).success());
    EXPECT_EQ(begin("  ").error(), "database_path is empty");  // a failed begin takes no id
    EXPECT_EQ(begun(a_db), 3u);
    // Empties the registry but leaves the id counter alone: 1, 2 and 3 are used up, so the next
    // begin gets 4.
    database_service::rollback_all_transactions(*state);
    EXPECT_EQ(begun(a_db), 4u);
    database_service::rollback_all_transactions_in_background(*state);
    // Uses the other database because the background rollback of transaction 4 may still be busy
    // on a_db.
    EXPECT_EQ(begun(b_db), 5u);
}

TEST_F(Transactions, OneOpenTransactionPerDatabaseWhateverThePathLooksLike) {
    // The folder must exist for the spelling "sub/../a.db" to lead anywhere on the file system.
    std::filesystem::create_directory(dir.file("sub"));
    const std::string link = dir.file("link.db");
    const std::string fresh = dir.file("fresh.db");  // does not exist until the first begin opens it
    std::uint64_t first = begun(a_db);
    std::uint64_t fresh_id = begun(fresh);
    ASSERT_TRUE(std::filesystem::exists(fresh));
    std::filesystem::create_symlink(a_db, link);
    const std::string relative = std::filesystem::relative(a_db, std::filesystem::current_path()).string();
    // Five spellings of a.db and one of fresh.db. Both files have an open transaction, so a begin
    // through each of the six must be refused.
    for (const std::string& other : {a_db, dir.file("./a.db"), dir.file("sub/../a.db"), relative, link,
                                     dir.file("./fresh.db")}) {
        EXPECT_EQ(begin(other).error(), kAlreadyOpen) << other;
    }
    // The open transaction was untouched by the refusals.
    EXPECT_TRUE(run(first, "CREATE TABLE t(x)").success());
    EXPECT_TRUE(end(first, true).success());
    EXPECT_TRUE(end(fresh_id, false).success());
    // The reverse direction: opened through the link, then refused under the real path. Both have
    // to lead to the same key.
    std::uint64_t through_link = begun(link);
    EXPECT_EQ(begin(a_db).error(), kAlreadyOpen);
    EXPECT_TRUE(end(through_link, false).success());
}

TEST_F(Transactions, EndedIdsAnswerTheirTexts) {
    std::uint64_t id = begun(a_db);
    EXPECT_TRUE(end(id, true).success());
    EXPECT_TRUE(end(id, true).data().is_null());
    EXPECT_EQ(end(id, true).error(), kAlreadyEnded);
    EXPECT_EQ(end(id, false).error(), kAlreadyEnded);
    EXPECT_EQ(run(id, "SELECT 1").error(), kHasEnded);
    EXPECT_EQ(all(id, "SELECT 1").error(), kHasEnded);
    // Id 99 was never handed out, yet it gets the same answers as an ended one.
    EXPECT_EQ(run(99, "SELECT 1").error(), kHasEnded);
    EXPECT_EQ(end(99, false).error(), kAlreadyEnded);
}

TEST_F(Transactions, StatementsRunInsideAndRefusalsLeaveItOpen) {
    make_table(a_db);
    std::uint64_t id = begun(a_db);
    // The cases run in order inside one transaction and build on each other, so moving or adding a
    // row can change the numbers expected after it.
    struct Case {
        const char* cmd;
        const char* query;
        const char* params;
        const char* expected;  // data, or the error text
        bool success;
    } cases[] = {
        {"sqlite_transaction_run", "INSERT INTO t(name) VALUES (?)", R"(["a"])", R"({"changes":1,"last_insert_rowid":1})", true},
        {"sqlite_transaction_run", "CREATE TABLE u(x)", "[]", R"({"changes":0,"last_insert_rowid":1})", true},
        {"sqlite_transaction_all", "SELECT id, name FROM t", "null", R"([{"id":1,"name":"a"}])", true},
        {"sqlite_transaction_run", "BEGIN", "null",
         "tx.run cannot open or end a transaction: to run several statements all or nothing use "
         "sqliteTransaction(databasePath, async (tx) => { ... })",
         false},
        {"sqlite_transaction_run", "COMMIT", "null",
         "tx.run cannot open or end a transaction: to run several statements all or nothing use "
         "sqliteTransaction(databasePath, async (tx) => { ... })",
         false},
        {"sqlite_transaction_all", "SAVEPOINT s", "null",
         "tx.all cannot open or end a transaction: to run several statements all or nothing use "
         "sqliteTransaction(databasePath, async (tx) => { ... })",
         false},
        {"sqlite_transaction_run", "SELECT 1; SELECT 2", "null",
         "tx.run runs ONE statement: send each one in its own call, or several all or nothing with sqliteTransaction()",
         false},
        {"sqlite_transaction_run", "SELECT 1", "null", "This statement only reads: run it with tx.all", false},
        {"sqlite_transaction_all", "DELETE FROM t", "null",
         "tx.all only reads: this statement changes the database, run it with tx.run", false},
        {"sqlite_transaction_run", "PRAGMA foreign_keys = OFF", "null",
         "tx.run: this statement does not change the database file (a PRAGMA setting would only last for this call)",
         false},
        {"sqlite_transaction_run", "INSERT INTO t(name) VALUES (?)", R"(["a"])", "UNIQUE constraint failed: t.name", false},
        {"sqlite_transaction_run", "INSERT INTO t(name) VALUES (?)", R"(["b"])", R"({"changes":1,"last_insert_rowid":2})", true},
        {"sqlite_transaction_run", "PRAGMA user_version = 7", "null", R"({"changes":0,"last_insert_rowid":2})", true},
    };
    for (const auto& c : cases) {
        Reply reply = statement(c.cmd, id, c.query, c.params);
        EXPECT_EQ(reply.success(), c.success) << c.query;
        // On success the data is written back to JSON text, so one string column can hold both
        // results and error texts.
        EXPECT_EQ(c.success ? json::write(reply.data()) : reply.error(), c.expected) << c.query;
    }
    // Other connections see the committed state only.
    EXPECT_EQ(read(a_db, "SELECT count(*) AS n FROM t"), parse(R"([{"n":0}])"));
    EXPECT_TRUE(end(id, true).success());
    // Both rows are there after the commit, so none of the refusals in between undid earlier work.
    EXPECT_EQ(read(a_db, "SELECT name FROM t ORDER BY id"), parse(R"([{"name":"a"},{"name":"b"}])"));
    EXPECT_EQ(read(a_db, "PRAGMA user_version"), parse(R"([{"user_version":7}])"));
}

TEST_F(Transactions, RollbackUndoesRowsSchemaAndUserVersion) {
    make_table(a_db);
    std::uint64_t id = begun(a_db);
    ASSERT_TRUE(run(id, "INSERT INTO t(name) VALUES ('gone')").success());
    ASSERT_TRUE(run(id, "CREATE TABLE extra(x)").success());
    // user_version lives in the database file's header, so it takes part in the transaction like
    // rows and schema do. A new database has 0, the value expected after the rollback.
    ASSERT_TRUE(run(id, "PRAGMA user_version = 9").success());
    EXPECT_TRUE(end(id, false).success());
    EXPECT_EQ(read(a_db, "SELECT count(*) AS n FROM t"), parse(R"([{"n":0}])"));
    EXPECT_EQ(read(a_db, "SELECT count(*) AS n FROM sqlite_schema WHERE name = 'extra'"), parse(R"([{"n":0}])"));
    EXPECT_EQ(read(a_db, "PRAGMA user_version"), parse(R"([{"user_version":0}])"));
}

TEST_F(Transactions, FailingCommitIsRolledBackAndForgotten) {
    ASSERT_TRUE(write(a_db, "CREATE TABLE parent(id INTEGER PRIMARY KEY)").success());
    // INITIALLY DEFERRED moves the foreign key check from the INSERT to the COMMIT, which is how
    // the test gets a COMMIT that fails after every statement succeeded.
    ASSERT_TRUE(write(a_db, "CREATE TABLE child(id INTEGER PRIMARY KEY, parent_id INTEGER REFERENCES parent(id) "
                            "DEFERRABLE INITIALLY DEFERRED)")
                    .success());
    std::uint64_t id = begun(a_db);
    // Parent 1 is a valid row. It shows later that the whole transaction is undone, not just the
    // child that points to the missing parent 99.
    ASSERT_TRUE(run(id, "INSERT INTO parent(id) VALUES (1)").success());
    ASSERT_TRUE(run(id, "INSERT INTO child(parent_id) VALUES (99)").success());  // checked only at COMMIT
    // SQLite keeps a transaction open when its COMMIT fails on a deferred constraint. The end
    // command therefore has to roll back itself, or the write lock would stay with an id nobody
    // can use.
    EXPECT_EQ(end(id, true).error(), "FOREIGN KEY constraint failed");
    EXPECT_EQ(end(id, true).error(), kAlreadyEnded);
    EXPECT_EQ(read(a_db, "SELECT (SELECT count(*) FROM parent) AS parents, (SELECT count(*) FROM child) AS children"),
              parse(R"([{"parents":0,"children":0}])"));
    // The connection is gone with its lock: a writer gets through at once.
    EXPECT_TRUE(no_lock_held(a_db));
    EXPECT_TRUE(write(a_db, "INSERT INTO parent(id) VALUES (2)").success());
}

TEST_F(Transactions, LocksMeetOtherConnectionsAfterTheBusyTimeout) {
    make_table(a_db);
    // Two locks are set up, one for each direction: this transaction holds a_db against a single
    // statement, and the raw connection below holds b_db against a begin.
    std::uint64_t held = begun(a_db);
    ASSERT_TRUE(run(held, "INSERT INTO t(name) VALUES ('pending')").success());
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(b_db.c_str(), &raw), SQLITE_OK);
    // IMMEDIATE takes the write lock without writing anything. That the begin below fails on it
    // shows that a begin asks for the write lock itself, not the first statement after it.
    ASSERT_EQ(sqlite3_exec(raw, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    // Both wait out the 5000 ms busy timeout, side by side.
    auto started = std::chrono::steady_clock::now();
    // Run on threads of their own so that the two waits overlap: about 5 s in all instead of 10.
    auto blocked_begin = std::async(std::launch::async, [&] { return begin(b_db); });
    auto blocked_write = std::async(std::launch::async, [&] { return write(a_db, "INSERT INTO t(name) VALUES ('w')"); });
    EXPECT_EQ(blocked_begin.get().error(), "database is locked");
    EXPECT_EQ(blocked_write.get().error(), "database is locked");
    // Read after both calls have returned, so it measures the longer of the two waits. The 500 ms
    // below the timeout are slack for timing.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 4500ms);
    // Readers see the committed state meanwhile.
    EXPECT_EQ(read(a_db, "SELECT count(*) AS n FROM t"), parse(R"([{"n":0}])"));

    // Frees b_db, so that the begin below succeeds and can show which id comes next.
    sqlite3_exec(raw, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(raw);
    EXPECT_EQ(begun(b_db), held + 1);  // the failed begin registered nothing
}

TEST_F(Transactions, WatchdogRollsBackIdleTransactionsOnly) {
    // A limit of 1 s checked every 50 ms: an idle transaction should go at about 1000 to 1050 ms
    // after its last statement.
    use_timing(WatchdogTiming{1000ms, 50ms});
    make_table(a_db);
    std::uint64_t idle = begun(a_db);
    ASSERT_TRUE(run(idle, "INSERT INTO t(name) VALUES ('idle')").success());
    std::uint64_t busy = begun(b_db);

    // The busy one runs a statement every 200 ms; the idle one is gone at the first pass after 1 s.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    // The 10 s deadline only bounds a failing run; a passing one leaves the loop soon after the
    // first second.
    bool rolled_back = false;
    while (std::chrono::steady_clock::now() < deadline && !rolled_back) {
        // Each statement restarts the idle time of this transaction. The 200 ms pause stays well
        // under the 1 s limit, even on a slow machine.
        ASSERT_TRUE(all(busy, "SELECT 1").success());
        std::this_thread::sleep_for(200ms);
        rolled_back = logged("warning database_service SQLite transaction " + std::to_string(idle) +
                             " rolled back after 1s without statements");
    }
    ASSERT_TRUE(rolled_back);
    EXPECT_EQ(run(idle, "SELECT 1").error(), kHasEnded);
    EXPECT_EQ(end(idle, true).error(), kAlreadyEnded);
    EXPECT_EQ(read(a_db, "SELECT count(*) AS n FROM t"), parse(R"([{"n":0}])"));
    // The busy transaction has been open longer than the limit by now, so the limit counts idle
    // time and not age.
    EXPECT_TRUE(all(busy, "SELECT 1").success());
    EXPECT_TRUE(end(busy, true).success());
}

TEST_F(Transactions, AWatchdogTheSystemRefusesLeavesNoTransactionOpen) {
    use_timing(WatchdogTiming{300ms, 20ms});
    make_table(a_db);
    // Declared outside the block so that the reply can be checked after the guard is gone and
    // threads can start again.
    Reply refused;
    {
        // The command's own thread is the pool's, started from here; the watchdog is started from it.
        const testing::ThreadsRefused threads(testing::ThreadsRefused::off_this_thread());
        refused = begin(a_db);
        // Exactly one refused start: the begin reports the failure and does not try again.
        EXPECT_EQ(threads.refused(), 1);
    }
    EXPECT_EQ(refused.error(), "Could not watch the transaction: Resource temporarily unavailable (os error 11)");
    // Nothing holds the database's write lock, and the next begin starts the watchdog, which rolls it back.
    EXPECT_TRUE(write(a_db, "INSERT INTO t(name) VALUES ('after')").success());
    const std::uint64_t id = begun(a_db);
    ASSERT_TRUE(run(id, "INSERT INTO t(name) VALUES ('idle')").success());
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The limit of 300 ms is not a whole number of seconds, so the log line gives it in
    // milliseconds.
    const std::string rolled_back =
        "warning database_service SQLite transaction " + std::to_string(id) + " rolled back after 300ms without statements";
    while (!logged(rolled_back) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    // Looked up once more because the loop also ends at the deadline.
    EXPECT_TRUE(logged(rolled_back));
    EXPECT_EQ(read(a_db, "SELECT name FROM t"), parse(R"([{"name":"after"}])"));
}

TEST_F(Transactions, WatchdogNeverCutsARunningStatementShort) {
    const auto limit = 200ms;
    use_timing(WatchdogTiming{limit, 20ms});
    std::uint64_t id = begun(a_db);
    auto started = std::chrono::steady_clock::now();
    // The recursion starts at 1 and adds x + 1 while x is below 6000000, which makes 6000000 rows.
    // It reads no table, so the time goes into computing alone.
    Reply slow = all(id, "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 6000000) "
                         "SELECT count(*) AS n FROM c");
    auto took = std::chrono::steady_clock::now() - started;
    // A precondition of the test: on a machine that finishes within 200 ms it fails here instead
    // of passing without having shown anything.
    ASSERT_GT(took, limit) << "the statement must outlast the idle limit to show anything";
    EXPECT_EQ(slow.data(), parse(R"([{"n":6000000}])"));
    // The idle time counts from the statement's end.
    EXPECT_TRUE(run(id, "CREATE TABLE after_slow(x)").success());
    EXPECT_TRUE(end(id, true).success());
}

TEST_F(Transactions, AStatementHoldingOneTransactionBlocksNoOther) {
    std::uint64_t held = begun(a_db);
    std::uint64_t other = begun(b_db);
    auto entry = entry_of(held);
    // Held by the test thread until the unlock below. Any call that waits for this entry before
    // then hangs, so the calls in between also show that they do not need it.
    std::unique_lock running(entry->lock);  // as a long statement on `held` holds it

    // This call finds its entry and then blocks on the entry's lock. The three handles waited for
    // below are the registry's, the test's and this call's. Without that wait the registry could
    // be emptied first, and the call would answer that the transaction has ended.
    auto waiting = std::async(std::launch::async, [&] { return run(held, "CREATE TABLE waited(x)"); });
    // Wait until that call has looked the transaction up: it then holds a handle of its own.
    while (entry.use_count() < 3) std::this_thread::sleep_for(1ms);

    EXPECT_TRUE(run(other, "CREATE TABLE t(x)").success());
    EXPECT_TRUE(all(other, "SELECT 1").success());
    EXPECT_TRUE(end(other, true).success());
    std::uint64_t third = begun(dir.file("c.db"));
    EXPECT_TRUE(end(third, false).success());
    // The page load empties the registry without waiting for the running statement.
    database_service::rollback_all_transactions_in_background(*state);
    // Answers at once because the id is no longer in the registry, so the call never gets as far
    // as the entry's lock.
    EXPECT_EQ(run(held, "SELECT 1").error(), kHasEnded);
    EXPECT_EQ(end(held, true).error(), kAlreadyEnded);
    // Still blocked after 100 ms: emptying the registry did not release or cancel the call.
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);

    // The waiting statement finishes on its connection once the lock is free.
    running.unlock();
    // It succeeds although its id is no longer registered, because its own handle has kept the
    // entry alive.
    EXPECT_TRUE(waiting.get().success());
}

TEST_F(Transactions, PageLoadAndExitLeaveNoChangeBehind) {
    make_table(a_db);
    make_table(b_db);
    std::uint64_t on_a = begun(a_db);
    std::uint64_t on_b = begun(b_db);
    ASSERT_TRUE(run(on_a, "INSERT INTO t(name) VALUES ('reload')").success());
    ASSERT_TRUE(run(on_b, "INSERT INTO t(name) VALUES ('exit')").success());

    database_service::rollback_all_transactions_in_background(*state);
    // The ids are invalid as soon as the call returns, even if the rollbacks themselves are still
    // running.
    EXPECT_EQ(run(on_a, "SELECT 1").error(), kHasEnded);
    EXPECT_EQ(end(on_b, true).error(), kAlreadyEnded);
    // The rollbacks finish on a pool thread; a writer waits at most the busy timeout for them.
    EXPECT_TRUE(write(a_db, "INSERT INTO t(name) VALUES ('next page')").success());
    EXPECT_EQ(read(a_db, "SELECT name FROM t"), parse(R"([{"name":"next page"}])"));
    EXPECT_EQ(read(b_db, "SELECT count(*) AS n FROM t"), parse(R"([{"n":0}])"));

    std::uint64_t at_exit = begun(a_db);
    // Deletes the row written above, so its return after the rollback is proof that the change was
    // undone.
    ASSERT_TRUE(run(at_exit, "DELETE FROM t").success());
    database_service::rollback_all_transactions(*state);
    // Rolled back and closed before it returns: no lock is left to wait for.
    EXPECT_TRUE(no_lock_held(a_db));
    EXPECT_EQ(read(a_db, "SELECT name FROM t"), parse(R"([{"name":"next page"}])"));
    EXPECT_TRUE(write(a_db, "INSERT INTO t(name) VALUES ('after exit')").success());
    // The counter goes on after the exit rollback as well: on_a was 1, on_b 2 and at_exit 3, so
    // this one is 4.
    EXPECT_EQ(begun(a_db), at_exit + 1);
}

TEST_F(Transactions, MalformedArgumentsAreRejected) {
    // No transaction is open here, yet the replies name the bad argument and not an ended
    // transaction: arguments are checked before the id is looked up. The rows cover a missing key,
    // a negative id, a fractional id and wrong types for params and commit.
    struct Case {
        const char* cmd;
        const char* arguments;
        const char* expected;
    } cases[] = {
        {"sqlite_transaction_begin", "{}",
         "rejected: invalid args `databasePath` for command `sqlite_transaction_begin`: command "
         "sqlite_transaction_begin missing required key databasePath"},
        {"sqlite_transaction_run", R"({"transaction":-1,"query":"SELECT 1"})",
         "rejected: invalid args `transaction` for command `sqlite_transaction_run`: invalid value: integer `-1`, "
         "expected u64"},
        {"sqlite_transaction_all", R"({"transaction":1.5,"query":"SELECT 1"})",
         "rejected: invalid args `transaction` for command `sqlite_transaction_all`: invalid type: floating point "
         "`1.5`, expected u64"},
        {"sqlite_transaction_run", R"({"transaction":1,"query":"SELECT 1","params":"x"})",
         "rejected: invalid args `params` for command `sqlite_transaction_run`: invalid type: string \"x\", expected "
         "a sequence"},
        {"sqlite_transaction_end", R"({"transaction":1,"commit":"yes"})",
         "rejected: invalid args `commit` for command `sqlite_transaction_end`: invalid type: string \"yes\", "
         "expected a boolean"},
    };
    for (const auto& c : cases) EXPECT_EQ(call_reply(c.cmd, parse(c.arguments), options).error(), c.expected) << c.arguments;
}

TEST(WatchdogTiming, ProductTimingAndItsText) {
    WatchdogTiming product;
    // The 30 seconds is also written out in kHasEnded, so a change of this limit has to change
    // that text too.
    EXPECT_EQ(product.idle_limit, 30s);
    EXPECT_EQ(product.period, 1s);
    // Whole seconds are given in s and other values in ms: 30000 ms becomes "30s", while 250 ms
    // stays "250ms".
    EXPECT_EQ(database_service::idle_limit_text(product.idle_limit), "30s");
    EXPECT_EQ(database_service::idle_limit_text(250ms), "250ms");
}

}  // namespace
}  // namespace tamrik
