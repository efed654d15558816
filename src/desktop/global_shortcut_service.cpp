/*
 * Lets the page register system-wide key combinations and hear their presses and releases as page
 * events. Register and unregister calls first ask running() for the plug-in and the registry, and
 * are refused when it has nothing to give. The plug-in holds the handlers, while the registry's
 * set serves the limit, so it changes only after the plug-in has succeeded. Combinations are
 * compared as parsed hotkeys, whereas events carry the text given at registration.
 */
#include "desktop/global_shortcut_service.hpp"

#include <fmt/format.h>

#include <variant>

#include "core/dispatcher.hpp"
#include "core/logging.hpp"
#include "support/json/json.hpp"

namespace tamrik::global_shortcut_service {
namespace {

constexpr const char* kNotAvailable = "Global shortcuts are not available on this system";
// Shift is not in this mask, so a typing key with Shift alone is refused like the bare key:
// 'Shift+K' has no bit here, 'Ctrl+Shift+K' has the Control bit.
constexpr std::uint8_t kBindingModifiers = window_shell::kAlt | window_shell::kControl | window_shell::kSuper |
                                           window_shell::kMeta;

auto logger() { return logging::target("global_shortcut_service"); }

using Plugin = window_shell::GlobalShortcutPlugin;

// The plug-in and the registry, when shortcuts are running.
struct Running {
    std::shared_ptr<Plugin> plugin;
    std::shared_ptr<ShortcutRegistry> registry;
};

// A null app also gives nothing, which is why callers may dereference app once this has answered.
// The shared pointers keep the plug-in and the registry alive until the caller is done.
std::optional<Running> running(const AppPtr& app) {
    if (!app) return std::nullopt;
    auto plugin = app->state<Plugin>();
    auto registry = app->state<ShortcutRegistry>();
    if (!plugin || !registry || !plugin->running()) return std::nullopt;
    return Running{std::move(plugin), std::move(registry)};
}

// The part after the last "+", untrimmed; the whole text when it has none.
std::string key_part(const std::string& shortcut) {
    // 'Shift+K' gives 'K', which the refusal text turns into the suggestion 'Ctrl+Alt+K'.
    const auto plus = shortcut.rfind('+');
    return plus == std::string::npos ? shortcut : shortcut.substr(plus + 1);
}

}  // namespace

void enable_global_shortcuts(window_shell::App& app) {
    auto plugin = app.state<Plugin>();
    const auto failure =
        plugin ? plugin->start(app) : std::optional<std::string>("the shortcut plug-in is not registered");
    if (failure) logger()->warn("Global shortcuts unavailable: {}", *failure);
}

std::string event_detail(const std::string& shortcut, Plugin::State state) {
    // The text came from the page's JSON, so it is valid UTF-8 and always writes.
    std::string literal;
    json::write_string_to(literal, shortcut);
    // The JSON writer supplies the quotes around the shortcut, the format those around the state;
    // doubled braces print as single ones.
    return fmt::format(R"({{"shortcut":{},"state":"{}"}})", literal,
                       state == Plugin::State::Pressed ? "pressed" : "released");
}

void emit_global_shortcut_event(window_shell::App& app, const std::string& shortcut, Plugin::State state) {
    if (auto webview = app.webview(std::string(kMainLabel)))
        webview->emit_page_event(kEventName, event_detail(shortcut, state));
}

ApiResponse global_shortcut_register(AppPtr app, const std::string& shortcut) {
    const auto live = running(app);
    if (!live) return ApiResponse::failure(kNotAvailable);
    auto parsed = window_shell::parse_hotkey(shortcut);
    if (auto* error = std::get_if<std::string>(&parsed))
        return ApiResponse::failure(fmt::format("Invalid global shortcut '{}': {}", shortcut, *error));
    const auto hotkey = std::get<window_shell::Hotkey>(parsed);
    if ((hotkey.modifiers & kBindingModifiers) == 0 && !window_shell::key_allowed_alone(hotkey.key))
        return ApiResponse::failure(fmt::format(
            "Global shortcut '{}' is not allowed: keys used for typing need Ctrl, Alt or Super (e.g. 'Ctrl+Alt+{}'). "
            "F1-F24 and media keys can be used alone.",
            shortcut, key_part(shortcut)));
    // The first registration's handler (and its text) stays.
    if (live->plugin->is_registered(hotkey)) return ApiResponse::success_unit();

    // Held from the limit test to the insertion, so that concurrent registrations never pass 20.
    const std::lock_guard lock(live->registry->mutex);
    // With 19 held the test passes and this one becomes the twentieth; with 20 held it is refused.
    if (live->registry->combinations.size() > kMaxShortcuts - 1)
        return ApiResponse::failure(fmt::format(
            "Could not register global shortcut '{}': an app can register at most {} global shortcuts", shortcut,
            kMaxShortcuts));
    // The handler outlives this call inside the plug-in, so a shared pointer in it could keep the
    // app alive; an event after the app is gone is dropped.
    std::weak_ptr<window_shell::App> weak = app;
    auto handler = [weak, shortcut](Plugin::State state) {
        if (auto shared = weak.lock()) emit_global_shortcut_event(*shared, shortcut, state);
    };
    if (const auto failure = live->plugin->register_hotkey(*app, hotkey, std::move(handler)))
        return ApiResponse::failure(fmt::format("Could not register global shortcut '{}': {}", shortcut, *failure));
    // Counted only now, so a grab that failed uses up none of the 20 places.
    live->registry->combinations.insert(hotkey);
    logger()->info("Global shortcut registered: {}", shortcut);
    return ApiResponse::success_unit();
}

ApiResponse global_shortcut_unregister(AppPtr app, const std::string& shortcut) {
    const auto live = running(app);
    if (!live) return ApiResponse::failure(kNotAvailable);
    const auto parsed = window_shell::parse_hotkey(shortcut);
    const auto* hotkey = std::get_if<window_shell::Hotkey>(&parsed);
    // Text that does not parse and combinations that are not registered count as already released,
    // so a repeated call succeeds too.
    if (!hotkey || !live->plugin->is_registered(*hotkey)) return ApiResponse::success_unit();
    if (const auto failure = live->plugin->unregister(*app, *hotkey))
        return ApiResponse::failure(fmt::format("Could not unregister global shortcut '{}': {}", shortcut, *failure));
    const std::lock_guard lock(live->registry->mutex);
    live->registry->combinations.erase(*hotkey);
    return ApiResponse::success_unit();
}

ApiResponse global_shortcut_unregister_all(AppPtr app) {
    const auto live = running(app);
    if (!live) return ApiResponse::failure(kNotAvailable);
    // On failure the registry keeps its entries, and they go on counting towards the limit.
    if (const auto failure = live->plugin->unregister_all(*app))
        return ApiResponse::failure(fmt::format("Could not unregister global shortcuts: {}", *failure));
    const std::lock_guard lock(live->registry->mutex);
    live->registry->combinations.clear();
    return ApiResponse::success_unit();
}

}  // namespace tamrik::global_shortcut_service
