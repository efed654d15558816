// command-runner NAME 'JSON' [--label L] [--url U] [--bytes] [--repeat N] [--gemini-origin O]
// Calls one command through the real dispatcher headless and prints the settled reply: the resolved JSON
// text, or "rejected: TEXT". With --bytes the JSON argument's text is sent as a raw byte payload. With
// --repeat the call is made N times, one after the other, each with "{i}" in the JSON replaced by its
// number (from 0), and each reply printed on a line of its own. --gemini-origin points the Gemini
// commands at a stand-in of the API (scheme, host and port), as the in-process tests do.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "files/log_service.hpp"
#include "support/memory/heap_release.hpp"
#include "support/run_command.hpp"
#include "web/service_origin.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: command-runner NAME ['JSON'] [--label L] [--url U] [--bytes]\n");
        return 2;
    }
    std::string name = argv[1];
    std::string payload = "{}";
    bool bytes = false;
    long repeat = 1;
    tamrik::testing::CallOptions options;
    tamrik::memory::configure_heap();  // the shell's own allocator set-up
    tamrik::log_service::init_log_store();  // as start-up does, so the log commands have their store
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--label" && i + 1 < argc) options.label = argv[++i];
        else if (a == "--url" && i + 1 < argc) options.url = argv[++i];
        else if (a == "--bytes") bytes = true;
        else if (a == "--repeat" && i + 1 < argc) repeat = std::strtol(argv[++i], nullptr, 10);
        else if (a == "--gemini-origin" && i + 1 < argc) tamrik::service_origin::testing::set_gemini(argv[++i]);
        else payload = a;
    }
    for (long call = 0; call < repeat; ++call) {
        std::string numbered = payload;
        for (std::size_t at; (at = numbered.find("{i}")) != std::string::npos;)
            numbered.replace(at, 3, std::to_string(call));
        window_shell::Payload p = numbered;
        if (bytes) p = std::vector<std::uint8_t>(numbered.begin(), numbered.end());
        auto result = tamrik::testing::call_command(name, std::move(p), options);
        // A resolved reply is written as it is: it may be many megabytes.
        const bool resolved = result.handled && result.settlement.resolved;
        std::string text = resolved ? std::string() : result.handled ? result.printed() : "rejected: " + result.settlement.text;
        const std::string& shown = resolved ? result.settlement.text : text;
        std::fwrite(shown.data(), 1, shown.size(), stdout);
        std::fputc('\n', stdout);
    }
    return 0;
}
