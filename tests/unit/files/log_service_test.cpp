// The in-memory log store: its ring of 1000 entries, the read limits, the entries' ids and fields, and
// the records it forwards to the process logger.
#include <cctype>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/dispatcher.hpp"
#include "files/log_service.hpp"
#include "support/file_fixtures.hpp"
#include "support/run_command.hpp"
#include "support/sent_command.hpp"

namespace tamrik {
namespace {

using namespace testing;
using L = spdlog::level::level_enum;

class LogStore : public ::testing::Test {
protected:
    void SetUp() override { log_service::init_log_store(); }

    static std::string write(const std::string& message, const Json& extra = Json::object()) {
        Json args = {{"level", "info"}, {"message", message}};
        for (const auto& [k, v] : extra.items()) args[k] = v;
        return data_of(call("log_write", args)).get<std::string>();
    }
    static Json read(const Json& args = Json::object()) { return data_of(call("log_read", args)); }
};

TEST_F(LogStore, KeepsTheNewest1000) {
    for (int i = 1; i <= 1001; ++i) write(std::to_string(i));
    Json all = read({{"limit", 2000}});
    ASSERT_EQ(all.size(), 1000u);
    EXPECT_EQ(all[0]["message"], "1001");
    EXPECT_EQ(all[999]["message"], "2");  // the first write is gone
    for (std::size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i]["message"], std::to_string(1001 - i));
}

TEST_F(LogStore, ReadLimits) {
    for (int i = 1; i <= 150; ++i) write(std::to_string(i));
    struct Case {
        Json args;
        std::size_t count;
    } cases[] = {
        {Json::object(), 100}, {{{"limit", nullptr}}, 100}, {{{"limit", 0}}, 0},
        {{{"limit", 1}}, 1},   {{{"limit", 150}}, 150},     {{{"limit", 18446744073709551615ULL}}, 150},
    };
    for (const auto& c : cases) {
        Json entries = read(c.args);
        ASSERT_EQ(entries.size(), c.count) << json::write(c.args);
        if (c.count > 0) {
            EXPECT_EQ(entries[0]["message"], "150");
        }
    }
}

TEST_F(LogStore, EntryFields) {
    std::string id = write("hello", {{"level", "WARN"}});
    write("with module", {{"module", "net"}});
    write("null module", {{"module", nullptr}});
    Json entries = read();
    ASSERT_EQ(entries.size(), 3u);
    const Json& first = entries[2];
    std::vector<std::string> keys;
    for (const auto& [k, v] : first.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "level", "message", "timestamp", "module"}));
    EXPECT_EQ(first["id"], id);
    EXPECT_EQ(first["level"], "WARN");
    EXPECT_EQ(first["module"], "app");
    EXPECT_EQ(entries[1]["module"], "net");
    EXPECT_EQ(entries[0]["module"], "app");
    std::string ts = first["timestamp"].get<std::string>();
    EXPECT_EQ(ts.substr(0, 2), "20");
    EXPECT_EQ(ts.back(), 'Z');
    auto dot = ts.find('.');
    if (dot != std::string::npos) {
        auto digits = ts.size() - dot - 2;
        EXPECT_TRUE(digits == 3 || digits == 6 || digits == 9) << ts;
    }
}

TEST_F(LogStore, IdsAreDistinctVersion4Uuids) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        std::string id = log_service::new_entry_id();
        ASSERT_EQ(id.size(), 36u) << id;
        for (std::size_t k = 0; k < id.size(); ++k) {
            if (k == 8 || k == 13 || k == 18 || k == 23) {
                ASSERT_EQ(id[k], '-') << id;
            } else {
                ASSERT_TRUE(std::isxdigit(static_cast<unsigned char>(id[k])) && !std::isupper(static_cast<unsigned char>(id[k]))) << id;
            }
        }
        EXPECT_EQ(id[14], '4') << id;
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST_F(LogStore, ClearEmptiesAndKeepsWorking) {
    write("a");
    write("b");
    LogCapture logs;
    EXPECT_EQ(data_of(call("log_clear", Json::object())), "Logs cleared successfully");
    EXPECT_EQ(read(), Json::array());
    write("after");
    Json entries = read();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["message"], "after");
    EXPECT_EQ(logs.lines("log_service"), (std::vector<LogLine>{{"log_service", L::info, "Log store cleared"},
                                                               {"log_service", L::info, "[app] after"}}));
}

TEST_F(LogStore, ForwardsByLevel) {
    struct Case {
        Json level;
        L forwarded;
    } cases[] = {
        {"error", L::err},   {"ERROR", L::err},  {"warn", L::warn},    {"WARN", L::warn},   {"Info", L::info},
        {"debug", L::debug}, {"trace", L::trace}, {"warning", L::trace}, {"", L::trace},   {"fatal", L::trace},
        {"\xC4\xB0NFO", L::trace},  // "İNFO" lowers to "i̇nfo", which is no level
    };
    LogCapture logs;
    for (const auto& c : cases) {
        logs.clear();
        call("log_write", {{"level", c.level}, {"message", "m"}, {"module", "ui"}});
        EXPECT_EQ(logs.lines("log_service"), (std::vector<LogLine>{{"log_service", c.forwarded, "[ui] m"}})) << c.level;
    }
}

TEST_F(LogStore, InitReplacesTheStore) {
    write("old");
    LogCapture logs;
    log_service::init_log_store();
    EXPECT_EQ(read(), Json::array());
    EXPECT_EQ(logs.lines("log_service"), (std::vector<LogLine>{{"log_service", L::info, "Logging system initialized"}}));
}

TEST_F(LogStore, ConcurrentWritersLoseNothing) {
    log_service::init_log_store();
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < 100; ++i) log_service::log_write("info", std::to_string(t * 1000 + i), std::nullopt);
        });
    for (auto& w : writers) w.join();
    Json entries = read({{"limit", 1000}});
    ASSERT_EQ(entries.size(), 800u);
    std::set<std::string> messages;
    for (const auto& e : entries) messages.insert(e["message"].get<std::string>());
    EXPECT_EQ(messages.size(), 800u);
}

// A read is answered on the thread that received it only while what it writes is small: entries of any
// size can be written, and a read of many large ones goes to a worker instead of holding up the window.
TEST_F(LogStore, LargeReadsLeaveTheReceivingThread) {
    const std::string large(log_service::kInPlaceReadBytes / 4 - 200, 'x');
    write("small");
    struct Case {
        std::uint64_t limit;
        bool in_place;
    } cases[] = {{1, true}, {4, true}, {5, false}, {6, false}};
    for (int i = 0; i < 5; ++i) write(large);
    for (const auto& c : cases) {
        const auto result = testing::call_command("log_read", json::write(Json{{"limit", c.limit}}));
        ASSERT_TRUE(result.settlement.resolved) << c.limit;
        EXPECT_EQ(result.answered_in_place, c.in_place) << c.limit;
        const Json entries = data_of(testing::parse(result.settlement.text));
        ASSERT_EQ(entries.size(), std::min<std::uint64_t>(c.limit, 6)) << c.limit;
        EXPECT_EQ(entries.back()["message"], c.limit >= 6 ? "small" : large) << c.limit;
    }
    // A text is weighed as the answer writes it: a control character takes six bytes there.
    log_service::init_log_store();
    write(std::string(log_service::kInPlaceReadBytes / 6 + 1, '\x01'));
    const auto escaped = testing::call_command("log_read", std::string(R"({"limit":1})"));
    ASSERT_TRUE(escaped.settlement.resolved);
    EXPECT_FALSE(escaped.answered_in_place);
}

// Calls of the store are served in the order they were sent, whichever thread reads them: a write too
// large to be read where it arrived is seen by a read sent right after it, and a large read answers
// what the store held when it was sent although a clear follows at once. The clear and a small read sent
// after it are answered where they were sent: they never wait for the large read's answer.
TEST_F(LogStore, CallsAreServedInTheOrderTheyWereSent) {
    const std::string large(kReadOnArrivalBelow, 'w');
    SentCommand large_write = send_command("log_write", {{"level", "info"}, {"message", large}});
    SentCommand read_after = send_command("log_read", {{"limit", 1}});
    EXPECT_EQ(read_after.data()[0]["message"], large);
    large_write.data();

    log_service::init_log_store();
    const std::string entry(4096, 'e');
    for (int i = 0; i < 300; ++i) write(entry);
    SentCommand large_read = send_command("log_read", {{"limit", 1000}});
    SentCommand clear = send_command("log_clear", Json::object());
    SentCommand small_read = send_command("log_read", {{"limit", 5}});
    EXPECT_TRUE(clear.on_sender->load() && small_read.on_sender->load())
        << "an in-place call of the store waited while a large read was written";
    EXPECT_EQ(clear.data(), "Logs cleared successfully");
    EXPECT_EQ(small_read.data(), Json::array());
    const Json entries = large_read.data();
    ASSERT_EQ(entries.size(), 300u);
    EXPECT_EQ(entries[299]["message"], entry);
}

}  // namespace
}  // namespace tamrik
