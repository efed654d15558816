// The store's lock is never held while an answer is written (a program of its own: it replaces the
// allocator to hold one writer). While the writing of a large read's answer is held at the allocation of
// its text, the calls of the store answered in place (log_clear, a small log_read) are answered on the
// thread that sent them, and the large read then answers every entry it was sent for.
// This file replaces the global allocation functions with malloc and free, which GCC takes for a mismatch
// wherever it inlines them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "core/dispatcher.hpp"
#include "files/log_service.hpp"
#include "support/sent_command.hpp"

namespace {

// An allocation from this size on is the large answer's text: the first one after arming waits until the
// test lets it go.
constexpr std::size_t kHeldSize = std::size_t{64} << 20;
std::atomic<bool> armed{false};
std::mutex hold_mutex;
std::condition_variable hold_changed;
bool holding = false;
bool released = false;

void hold_here() {
    std::unique_lock lock(hold_mutex);
    holding = true;
    hold_changed.notify_all();
    hold_changed.wait(lock, [] { return released; });
}

}  // namespace

void* operator new(std::size_t size) {
    if (size >= kHeldSize && armed.exchange(false)) hold_here();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace tamrik {
namespace {

using testing::SentCommand;
using testing::send_command;

TEST(LogReadHold, InPlaceCallsOfTheStoreNeverWaitForALargeAnswer) {
    log_service::init_log_store();
    const std::string entry(std::size_t{1} << 20, 'e');
    for (int i = 0; i < 100; ++i) {
        SentCommand write = send_command("log_write", {{"level", "info"}, {"message", entry}});
        write.data();
    }

    armed = true;
    SentCommand large = send_command("log_read", {{"limit", 1000}});
    {
        std::unique_lock lock(hold_mutex);
        hold_changed.wait(lock, [] { return holding; });
    }
    // Sent from a thread of their own, so that a call that waits on the held writer shows as not answered
    // rather than hanging the test.
    auto in_place = std::async(std::launch::async, [] {
        SentCommand clear = send_command("log_clear", Json::object());
        SentCommand small = send_command("log_read", {{"limit", 5}});
        return std::pair(std::move(clear), std::move(small));
    });
    const bool answered = in_place.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    {
        const std::lock_guard lock(hold_mutex);
        released = true;
    }
    hold_changed.notify_all();
    ASSERT_TRUE(answered) << "an in-place call of the store waited for the large read's answer to be written";
    auto [clear, small] = in_place.get();
    EXPECT_TRUE(clear.on_sender->load() && small.on_sender->load());
    EXPECT_EQ(clear.data(), "Logs cleared successfully");
    EXPECT_EQ(small.data(), Json::array());
    const Json entries = large.data();
    ASSERT_EQ(entries.size(), 100u);
    EXPECT_EQ(entries[0]["message"], entry);
}

// The in-place commands that share a store with workers are those of a call lane: each of them is held to
// the bound above. A new one fails here until it is sent while the large answer is held.
TEST(LogReadHold, EveryInPlaceCommandOfAStoreIsHeldAbove) {
    std::set<std::string> in_place_of_a_lane;
    for (const auto& [name, task] : command_table())
        if (task.answers_in_place && task.lane) in_place_of_a_lane.emplace(name);
    EXPECT_EQ(in_place_of_a_lane, (std::set<std::string>{"log_clear", "log_read"}));
}

}  // namespace
}  // namespace tamrik
