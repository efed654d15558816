// The signals by which a session asks a program to end (SIGTERM from a logout, a service manager or a task
// manager, SIGINT from a terminal, SIGHUP when the terminal goes away) ask the application to exit, as its
// last window closing does. They are watched on the main loop, never acted on in the signal's own context.
#pragma once

#include <glib.h>

#include <array>
#include <functional>

namespace window_shell {

class ExitSignals {
public:
    // The exit status of a program that ends because of a signal, as shells report one killed by it.
    static constexpr int exit_code_for(int signal) { return 128 + signal; }

    // Watches the signals on the default main context; `on_signal` runs on the main thread with the first
    // one that arrives. Between construction and disarm() the signals no longer end the process by their
    // default action. A signal that the program was started with ignored is left ignored.
    explicit ExitSignals(std::function<void(int signal)> on_signal);
    ~ExitSignals();
    ExitSignals(const ExitSignals&) = delete;
    ExitSignals& operator=(const ExitSignals&) = delete;

    // Gives the signals their default action back and stops watching them: once the application is
    // exiting, a signal ends the process at once, whatever the exit steps are waiting for. Idempotent.
    void disarm();

private:
    struct Watch {
        ExitSignals* owner = nullptr;
        int signal = 0;
        guint source = 0;
        bool watched = false;  // false for a signal that was ignored when the watch began
    };
    static gboolean on_watch(gpointer data);

    std::function<void(int)> on_signal_;
    std::array<Watch, 3> watches_;
    bool armed_ = true;
};

}  // namespace window_shell
