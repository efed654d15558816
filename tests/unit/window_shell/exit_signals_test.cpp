// The signals that ask the application to exit, on GLib's default main context: the first one is handed
// to the main loop, and from then on (or from disarm()) each has its default action back, so a second one
// ends the process. A signal that the program was started with ignored (nohup, a background job) is left
// ignored throughout.
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <vector>

#include "exit_signals.hpp"

namespace window_shell {
namespace {

using namespace std::chrono_literals;

void (*action_of(int signal))(int) {
    struct sigaction current {};
    ::sigaction(signal, nullptr, &current);
    return current.sa_handler;
}

void set_action(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

// Turns the default main context until `received` holds `count` signals, for at most five seconds.
void turn_until(const std::vector<int>& received, std::size_t count) {
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    while (received.size() < count && std::chrono::steady_clock::now() < give_up)
        g_main_context_iteration(nullptr, FALSE);
}

TEST(ExitSignals, TheFirstSignalReachesTheLoopAndEverySignalThenHasItsDefaultAction) {
    for (const int first : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(first);
        std::vector<int> received;
        {
            ExitSignals signals([&](int signal) { received.push_back(signal); });
            for (const int signal : {SIGTERM, SIGINT, SIGHUP}) EXPECT_NE(action_of(signal), SIG_DFL) << signal;
            ASSERT_EQ(::raise(first), 0);
            turn_until(received, 1);
            EXPECT_EQ(received, std::vector<int>{first});
            for (const int signal : {SIGTERM, SIGINT, SIGHUP}) EXPECT_EQ(action_of(signal), SIG_DFL) << signal;
        }
        EXPECT_EQ(ExitSignals::exit_code_for(first), 128 + first);
    }
}

TEST(ExitSignals, DisarmingGivesTheDefaultActionBackWithoutASignal) {
    std::vector<int> received;
    ExitSignals signals([&](int signal) { received.push_back(signal); });
    signals.disarm();
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) EXPECT_EQ(action_of(signal), SIG_DFL) << signal;
    signals.disarm();
    EXPECT_TRUE(received.empty());
}

TEST(ExitSignals, ASignalIgnoredAtTheStartStaysIgnored) {
    set_action(SIGHUP, SIG_IGN);
    std::vector<int> received;
    {
        ExitSignals signals([&](int signal) { received.push_back(signal); });
        EXPECT_EQ(action_of(SIGHUP), SIG_IGN);
        ASSERT_EQ(::raise(SIGHUP), 0);
        ASSERT_EQ(::raise(SIGTERM), 0);
        turn_until(received, 1);
        for (int i = 0; i < 100; ++i) g_main_context_iteration(nullptr, FALSE);
        EXPECT_EQ(received, std::vector<int>{SIGTERM});
        EXPECT_EQ(action_of(SIGHUP), SIG_IGN);
    }
    EXPECT_EQ(action_of(SIGHUP), SIG_IGN);
    set_action(SIGHUP, SIG_DFL);
}

}  // namespace
}  // namespace window_shell
