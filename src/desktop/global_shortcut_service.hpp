// System-wide shortcuts for the page: the typing-key rule, the limit of 20 per application, and the
// "tamrik-global-shortcut" events. Grabbing and parsing are the window shell's shortcut plug-in's.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "core/types.hpp"
#include "window_shell/app.hpp"
#include "window_shell/plugins.hpp"

namespace tamrik {

// The combinations this module registered and has not unregistered; what the limit counts.
struct ShortcutRegistry {
    std::mutex mutex;
    std::set<window_shell::Hotkey> combinations;
};

namespace global_shortcut_service {

inline constexpr std::size_t kMaxShortcuts = 20;
inline constexpr const char* kEventName = "tamrik-global-shortcut";

using AppPtr = std::shared_ptr<window_shell::App>;

// Starts the registered shortcut plug-in; when it cannot start, a warning is logged and the application
// goes on without shortcuts.
void enable_global_shortcuts(window_shell::App& app);

// The detail of the event of one press or release, as JSON text: {"shortcut":...,"state":"pressed"}.
std::string event_detail(const std::string& shortcut, window_shell::GlobalShortcutPlugin::State state);
// Dispatches the event into the main webview's app page; dropped when there is none.
void emit_global_shortcut_event(window_shell::App& app, const std::string& shortcut,
                                window_shell::GlobalShortcutPlugin::State state);

ApiResponse global_shortcut_register(AppPtr app, const std::string& shortcut);
ApiResponse global_shortcut_unregister(AppPtr app, const std::string& shortcut);
ApiResponse global_shortcut_unregister_all(AppPtr app);

}  // namespace global_shortcut_service
}  // namespace tamrik
