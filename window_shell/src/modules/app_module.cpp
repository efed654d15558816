#include "../app_impl.hpp"
#include "module_call.hpp"

namespace window_shell::modules {

namespace {
// The version of this window shell, which the page may ask for besides the application's own.
constexpr const char* kWindowShellVersion = "0.1.0";
}  // namespace

bool app_module(ModuleCall& m) {
    const Context& context = m.app.context();
    const std::string& c = m.command;
    if (c == "name") m.resolve(context.product_name);
    else if (c == "version") m.resolve(context.version);
    else if (c == "identifier") m.resolve(context.identifier);
    else if (c == "shell_version") m.resolve(kWindowShellVersion);
    else if (c == "bundle_type") m.resolve(nullptr);  // not started from an installer package
    else if (c == "supports_multiple_windows") m.resolve(true);
    // The only app-level event is the back button, which desktops do not have: nothing to register.
    else if (c == "register_listener" || c == "remove_listener") m.resolve(nullptr);
    else return false;
    return true;
}

}  // namespace window_shell::modules
