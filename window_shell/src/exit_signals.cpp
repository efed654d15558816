#include "exit_signals.hpp"

#include <glib-unix.h>
#include <signal.h>

#include <utility>

namespace window_shell {

namespace {
constexpr std::array<int, 3> kExitSignals{SIGTERM, SIGINT, SIGHUP};

bool ignored(int signal) {
    struct sigaction current {};
    return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

void restore_default_action(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}
}  // namespace

ExitSignals::ExitSignals(std::function<void(int signal)> on_signal) : on_signal_(std::move(on_signal)) {
    for (std::size_t i = 0; i < kExitSignals.size(); ++i) {
        Watch& watch = watches_[i];
        watch = Watch{this, kExitSignals[i], 0, false};
        // A signal ignored by whoever started the program (nohup, a background job) stays ignored.
        if (ignored(watch.signal)) continue;
        watch.watched = true;
        watch.source = g_unix_signal_add(watch.signal, &ExitSignals::on_watch, &watch);
    }
}

ExitSignals::~ExitSignals() { disarm(); }

void ExitSignals::disarm() {
    if (!armed_) return;
    armed_ = false;
    // The default action first: a signal that arrives from here on ends the process, none is held for a
    // main loop that may not turn again.
    for (const auto& watch : watches_) {
        if (watch.watched) restore_default_action(watch.signal);
    }
    for (auto& watch : watches_) {
        if (watch.source != 0) g_source_remove(std::exchange(watch.source, 0));
    }
}

gboolean ExitSignals::on_watch(gpointer data) {
    auto& watch = *static_cast<Watch*>(data);
    ExitSignals& owner = *watch.owner;
    watch.source = 0;  // removed by the return below
    owner.disarm();
    if (owner.on_signal_) owner.on_signal_(watch.signal);
    return G_SOURCE_REMOVE;
}

}  // namespace window_shell
