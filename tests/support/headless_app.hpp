// An application without windows for driving commands headless: shared states can be registered, there
// is no window or webview, and "main thread" steps run at once on the caller's thread.
#pragma once

#include <memory>
#include <typeindex>

#include "window_shell/app.hpp"

namespace tamrik::testing {

class HeadlessApp : public window_shell::App {
public:
    template <typename T>
    void manage(std::shared_ptr<T> state) {
        states_[std::type_index(typeid(T))] = std::static_pointer_cast<void>(std::move(state));
    }

    std::shared_ptr<window_shell::Window> window(const std::string&) const override { return nullptr; }
    std::shared_ptr<window_shell::Webview> webview(const std::string&) const override { return nullptr; }
    std::shared_ptr<window_shell::Window> create_window(window_shell::WindowOptions, std::string* error) override;
    void set_menu(std::vector<window_shell::MenuItem>) override {}
    void exit(int code) override { exit_code = code; }
    void run_on_main(std::function<void()> fn) override { fn(); }
    bool run_on_main_wait(std::function<void()> fn, std::chrono::milliseconds) override {
        fn();
        return true;
    }

    std::optional<int> exit_code;
};

// A headless app with the shell's shared states registered as start-up registers them.
std::shared_ptr<HeadlessApp> make_headless_app();

}  // namespace tamrik::testing
