// Opening a URL or a path with the desktop's default handler: the usual launchers are tried in turn and
// the first one that starts wins. The launcher runs detached with its standard streams on /dev/null;
// its end is not awaited (GLib's intermediate child leaves nothing to reap).
#include <glib.h>

#include <string>
#include <vector>

#include "window_shell/desktop_plugins.hpp"

namespace window_shell {
namespace {

constexpr const char* kNoLauncher = "no launcher worked, at least one error";

struct Launcher {
    const char* program;
    std::vector<const char*> before_target;
};

const Launcher kLaunchers[] = {
    {"xdg-open", {}},
    {"gio", {"open"}},
    {"gnome-open", {}},
    {"kde-open", {"--"}},
};

bool start(const Launcher& launcher, const std::string& target) {
    std::vector<char*> argv{const_cast<char*>(launcher.program)};
    for (const char* word : launcher.before_target) argv.push_back(const_cast<char*>(word));
    argv.push_back(const_cast<char*>(target.c_str()));
    argv.push_back(nullptr);
    const auto flags = GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL | G_SPAWN_STDOUT_TO_DEV_NULL |
                                   G_SPAWN_STDERR_TO_DEV_NULL);
    GError* error = nullptr;
    const bool started = g_spawn_async(nullptr, argv.data(), nullptr, flags, nullptr, nullptr, nullptr, &error);
    if (error) g_error_free(error);
    return started;
}

class DesktopOpener final : public OpenerPlugin {
public:
    std::optional<std::string> open(const std::string& target) override {
        // A target that begins with "-" would be read as an option by launchers that take no "--"
        // (xdg-open refuses it, others may act on it). No URL begins so, so it is a relative path:
        // "./" names the same file and can never be an option.
        const std::string argument = !target.empty() && target.front() == '-' ? "./" + target : target;
        for (const auto& launcher : kLaunchers)
            if (start(launcher, argument)) return std::nullopt;
        return std::string(kNoLauncher);
    }
};

}  // namespace

std::shared_ptr<OpenerPlugin> opener_plugin() { return std::make_shared<DesktopOpener>(); }

}  // namespace window_shell
