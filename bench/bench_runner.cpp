// bench-runner NAME 'JSON': calls one command through the real dispatcher headless and writes the
// settled reply straight to standard output, the way the window shell hands it on: without the copies
// that the test runner makes to keep the reply for inspection.
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "core/dispatcher.hpp"
#include "support/headless_app.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench-runner NAME ['JSON']\n");
        return 2;
    }
    struct Wait {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };
    auto wait = std::make_shared<Wait>();
    window_shell::Invoke invoke;
    invoke.cmd = argv[1];
    invoke.payload = std::string(argc > 2 ? argv[2] : "{}");
    invoke.webview_label = invoke.window_label = "main";
    invoke.url = "app://localhost/index.html";
    invoke.app = tamrik::testing::make_headless_app();
    invoke.reply = window_shell::Reply([wait](window_shell::Settlement s) {
        if (!s.resolved) std::fputs("rejected: ", stdout);
        std::fwrite(s.text.data(), 1, s.text.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        std::lock_guard lock(wait->mutex);
        wait->done = true;
        wait->cv.notify_all();
    });
    if (!tamrik::dispatch_command(invoke)) {
        std::printf("rejected: Command %s not found\n", argv[1]);
        return 0;
    }
    std::unique_lock lock(wait->mutex);
    wait->cv.wait(lock, [&] { return wait->done; });
    return 0;
}
