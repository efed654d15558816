#include "web_sandbox.hpp"

#include <cstdio>

#include "gobject_ptr.hpp"

namespace window_shell {

namespace {

// WebKit starts each web process through these two; without them it could start none at all.
constexpr const char* kSandboxPrograms[] = {"bwrap", "xdg-dbus-proxy"};

bool sandbox_programs_found() {
    for (const char* program : kSandboxPrograms)
        if (!GCharPtr::adopt(g_find_program_in_path(program))) {
            std::fprintf(stderr, "window_shell: %s is not installed: web pages run without WebKit's sandbox\n", program);
            return false;
        }
    return true;
}

}  // namespace

void sandbox_web_processes(WebKitWebContext* context) {
    static const bool found = sandbox_programs_found();
    if (found) webkit_web_context_set_sandbox_enabled(context, TRUE);
}

}  // namespace window_shell
