#include <cstdio>
#include <cstdlib>

#include "core/logging.hpp"
#include "shell_start.hpp"

int main() {
    // Only error records are written, whatever the environment asked for.
    if (setenv(tamrik::logging::kLevelVariable, "error", 1) != 0) {
        std::fprintf(stderr, "fatal: could not set %s=error\n", tamrik::logging::kLevelVariable);
        std::abort();
    }
    tamrik::run();
}
