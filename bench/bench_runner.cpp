// bench-runner NAME 'JSON' | @FILE: calls one command through the real dispatcher headless and writes the
// settled reply straight to standard output, the way the window shell hands it on: without the copies
// that the test runner makes to keep the reply for inspection. @FILE reads the JSON argument from a file,
// for payloads beyond the length of one command-line argument.
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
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
    std::string payload = argc > 2 ? argv[2] : "{}";
    if (payload.starts_with('@')) {
        std::ifstream file(payload.substr(1), std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "bench-runner: cannot read %s\n", payload.c_str() + 1);
            return 2;
        }
        payload.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    invoke.payload = std::move(payload);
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
