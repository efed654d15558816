// System-wide shortcuts on X11: the table of registered combinations and their handlers over the key
// grabs. Two combinations may come to one X grab (two key names with one keysym): the grab is taken
// with the first and released with the last, and its events reach both handlers.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "window_shell/app.hpp"
#include "window_shell/desktop_plugins.hpp"
#include "x11_key_grabs.hpp"

namespace window_shell {
namespace {

constexpr std::chrono::seconds kMainDeadline{10};
constexpr const char* kMainLate = "the main thread did not answer in time";

class X11Shortcuts final : public GlobalShortcutPlugin {
public:
    std::optional<std::string> start(App&) override {
        auto failure = grabs_.open([this](const X11KeyGrabs::Grab& grab, X11KeyGrabs::Edge edge) { fire(grab, edge); });
        if (!failure) running_ = true;
        return failure;
    }

    bool running() const override { return running_; }

    bool is_registered(const Hotkey& hotkey) const override {
        const std::lock_guard lock(mutex_);
        return table_.count(hotkey) != 0;
    }

    std::optional<std::string> register_hotkey(App& app, const Hotkey& hotkey, Handler handler) override {
        return on_main(app, [this, hotkey, handler = std::move(handler)]() -> std::optional<std::string> {
            std::string error;
            const auto grab = grabs_.resolve(hotkey, &error);
            if (!grab) return error;
            if (!grab_in_use(*grab))
                if (auto failure = grabs_.grab(*grab)) return failure;
            const std::lock_guard lock(mutex_);
            table_.insert_or_assign(hotkey, Entry{*grab, handler, false});
            return std::nullopt;
        });
    }

    std::optional<std::string> unregister(App& app, const Hotkey& hotkey) override {
        return on_main(app, [this, hotkey]() -> std::optional<std::string> {
            std::optional<X11KeyGrabs::Grab> grab;
            {
                const std::lock_guard lock(mutex_);
                const auto it = table_.find(hotkey);
                if (it == table_.end()) return std::nullopt;
                grab = it->second.grab;
            }
            if (uses_of(*grab) == 1)
                if (auto failure = grabs_.ungrab(*grab)) return failure;
            const std::lock_guard lock(mutex_);
            table_.erase(hotkey);
            return std::nullopt;
        });
    }

    std::optional<std::string> unregister_all(App& app) override {
        return on_main(app, [this]() -> std::optional<std::string> {
            std::vector<X11KeyGrabs::Grab> held;
            {
                const std::lock_guard lock(mutex_);
                for (const auto& [hotkey, entry] : table_)
                    if (std::find(held.begin(), held.end(), entry.grab) == held.end()) held.push_back(entry.grab);
            }
            std::optional<std::string> failure;
            for (const auto& grab : held)
                if (auto refused = grabs_.ungrab(grab)) failure = std::move(refused);
            if (failure) return failure;
            const std::lock_guard lock(mutex_);
            table_.clear();
            return std::nullopt;
        });
    }

private:
    struct Entry {
        X11KeyGrabs::Grab grab;
        Handler handler;
        bool pressed = false;
    };

    // Runs step on the main thread and waits for its answer. The step shares its result slot, so a step
    // that runs after the wait has given up writes nowhere harmful.
    template <typename Step>
    std::optional<std::string> on_main(App& app, Step step) {
        if (!running_) return std::string("global shortcuts are not running");
        auto result = std::make_shared<std::optional<std::string>>();
        const bool done = app.run_on_main_wait([result, step = std::move(step)]() mutable { *result = step(); },
                                               kMainDeadline);
        if (!done) return std::string(kMainLate);
        return *result;
    }

    std::size_t uses_of(const X11KeyGrabs::Grab& grab) const {
        const std::lock_guard lock(mutex_);
        std::size_t uses = 0;
        for (const auto& [hotkey, entry] : table_) uses += entry.grab == grab ? 1 : 0;
        return uses;
    }
    bool grab_in_use(const X11KeyGrabs::Grab& grab) const { return uses_of(grab) != 0; }

    // A held key is one press and one release: further presses while it is down are its auto-repeat.
    // The release belongs to the key whatever modifiers were let go first.
    void fire(const X11KeyGrabs::Grab& grab, X11KeyGrabs::Edge edge) {
        std::vector<Handler> handlers;
        {
            const std::lock_guard lock(mutex_);
            for (auto& [hotkey, entry] : table_) {
                if (edge == X11KeyGrabs::Edge::Press && entry.grab == grab && !entry.pressed) {
                    entry.pressed = true;
                    handlers.push_back(entry.handler);
                } else if (edge == X11KeyGrabs::Edge::Release && entry.grab.keycode == grab.keycode && entry.pressed) {
                    entry.pressed = false;
                    handlers.push_back(entry.handler);
                }
            }
        }
        const State state = edge == X11KeyGrabs::Edge::Press ? State::Pressed : State::Released;
        for (const auto& handler : handlers)
            if (handler) handler(state);
    }

    X11KeyGrabs grabs_;  // main thread only
    std::atomic<bool> running_{false};
    mutable std::mutex mutex_;  // guards table_
    std::map<Hotkey, Entry> table_;
};

}  // namespace

std::shared_ptr<GlobalShortcutPlugin> global_shortcut_plugin() { return std::make_shared<X11Shortcuts>(); }

}  // namespace window_shell
