// End-to-end checks of the window shell in a real window: `window-shell-e2e <mode>`; exit status 0 when
// every check of the mode passed. Run under xvfb-run and dbus-run-session.
#include <cstdio>
#include <cstring>

#include "e2e_support.hpp"

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "bridge") == 0) return e2e::run_bridge_mode();
    if (std::strcmp(mode, "exit-code") == 0) return e2e::run_exit_code_mode();
    if (std::strcmp(mode, "last-window") == 0) return e2e::run_last_window_mode();
    std::fprintf(stderr, "usage: %s bridge|exit-code|last-window\n", argv[0]);
    return 2;
}
