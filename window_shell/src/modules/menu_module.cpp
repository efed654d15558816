#include "module_call.hpp"

namespace window_shell::modules {

bool menu_module(ModuleCall& m) {
    // Menus of the macOS application object; a Linux desktop has none, so there is nothing to do.
    if (m.command == "set_as_help_menu_for_nsapp" || m.command == "set_as_windows_menu_for_nsapp") {
        m.resolve(nullptr);
        return true;
    }
    return false;
}

}  // namespace window_shell::modules
