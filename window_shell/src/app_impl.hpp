// The running application: registry of windows by label, the main queue, the web context with its
// schemes, the hooks, and the run loop with its run events.
#pragma once

#include <webkit2/webkit2.h>

#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "exit_signals.hpp"
#include "gobject_ptr.hpp"
#include "main_queue.hpp"
#include "modules/event_registry.hpp"
#include "modules/menu_model.hpp"
#include "modules/resource_table.hpp"
#include "modules/tray_icon.hpp"
#include "uri_scheme.hpp"
#include "window_shell/app.hpp"

namespace window_shell {

class WindowImpl;

struct AppHooks {
    std::list<SchemeBinding> schemes;  // a list: the web context keeps pointers to its elements
    SetupHook setup;
    MenuHandler on_menu;
    InvokeHandler on_invoke;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states;
};

class AppImpl final : public App {
public:
    // On the main thread, after GTK is initialised.
    AppImpl(Context context, AppHooks hooks);
    ~AppImpl() override;

    std::shared_ptr<Window> window(const std::string& label) const override;
    std::shared_ptr<Webview> webview(const std::string& label) const override;
    std::shared_ptr<Window> create_window(WindowOptions options, std::string* error) override;
    void set_menu(std::vector<MenuItem> menu) override;
    void exit(int code) override;
    void run_on_main(std::function<void()> fn) override;
    bool run_on_main_wait(std::function<void()> fn, std::chrono::milliseconds deadline) override;

    int run(const RunEventHandler& on_run_event);

    // ---- for windows and webviews, on the main thread ----
    const std::shared_ptr<MainQueue>& queue() const { return queue_; }
    WebKitWebContext* web_context() const { return web_context_.get(); }
    const Context& context() const { return context_; }
    std::vector<MenuItem> menu() const;
    void dispatch_invoke(Invoke& call);
    void dispatch_menu(const std::string& id);
    void window_destroyed(const std::string& label);
    std::vector<std::string> window_labels() const;
    std::shared_ptr<WindowImpl> window_impl(const std::string& label) const;
    // The schemes registered with the builder: their pages are the program's own content.
    const std::vector<std::string>& local_schemes() const { return local_schemes_; }
    modules::EventRegistry& events() { return events_; }
    modules::ResourceTable& resources() { return resources_; }
    modules::MenuState& menus() { return menus_; }
    modules::TrayState& trays() { return trays_; }

private:
    std::shared_ptr<Window> create_window_on_main(WindowOptions options, std::string* error);
    void request_exit(std::optional<int> code);
    void answer_open_dialogs();
    void set_default_window_icon();
    void emit(const RunEvent& event);

    const Context context_;
    AppHooks hooks_;
    std::vector<std::string> local_schemes_;
    modules::EventRegistry events_;
    modules::ResourceTable resources_;
    modules::MenuState menus_;
    modules::TrayState trays_;
    const std::shared_ptr<MainQueue> queue_;
    GObjectPtr<WebKitWebContext> web_context_;
    GMainLoop* loop_ = nullptr;  // owned; unreferenced in the destructor

    mutable std::mutex mutex_;  // guards windows_ and menu_
    std::map<std::string, std::shared_ptr<WindowImpl>> windows_;
    std::vector<MenuItem> menu_;

    // main thread only
    const RunEventHandler* on_run_event_ = nullptr;
    bool exiting_ = false;
    int exit_code_ = 0;
    std::optional<ExitSignals> exit_signals_;  // while the loop runs
};

}  // namespace window_shell
