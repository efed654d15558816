#include "app_impl.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "downloads.hpp"
#include "modules/module_call.hpp"
#include "web_sandbox.hpp"
#include "webview_impl.hpp"
#include "window_impl.hpp"

namespace window_shell {

namespace {
constexpr std::chrono::milliseconds kCreateWindowDeadline{30000};
constexpr const char* kModuleCommandPrefix = "plugin:";
}

AppImpl::AppImpl(Context context, AppHooks hooks)
    : context_(std::move(context)),
      hooks_(std::move(hooks)),
      queue_(std::make_shared<MainQueue>()),
      web_context_(GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new())),
      loop_(g_main_loop_new(nullptr, FALSE)) {
    states_ = hooks_.states;
    for (const auto& binding : hooks_.schemes) {
        register_uri_scheme(web_context_.get(), binding);
        local_schemes_.push_back(binding.scheme);
    }
    sandbox_web_processes(web_context_.get());
    decide_downloads(web_context_.get());
    set_default_window_icon();
}

void AppImpl::set_default_window_icon() {
    const auto& icon = context_.default_window_icon;
    if (icon.width <= 0 || icon.height <= 0 || icon.rgba.size() != std::size_t(icon.width) * icon.height * 4) return;
    // The pixels are a constant of the program: the pixbuf refers to them without a copy.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                 icon.height, icon.width * 4, nullptr, nullptr);
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
}

std::vector<std::string> AppImpl::window_labels() const {
    const std::lock_guard lock(mutex_);
    std::vector<std::string> labels;
    for (const auto& [label, window] : windows_) labels.push_back(label);
    return labels;
}

AppImpl::~AppImpl() {
    // Normally run() has closed every window already; this covers an app that was built but never run.
    std::map<std::string, std::shared_ptr<WindowImpl>> left;
    {
        const std::lock_guard lock(mutex_);
        left.swap(windows_);
    }
    exiting_ = true;
    for (auto& [label, window] : left) window->destroy();
    queue_->close();
    g_main_loop_unref(loop_);
}

std::shared_ptr<Window> AppImpl::window(const std::string& label) const {
    const std::lock_guard lock(mutex_);
    const auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
}

std::shared_ptr<WindowImpl> AppImpl::window_impl(const std::string& label) const {
    const std::lock_guard lock(mutex_);
    const auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
}

std::shared_ptr<Webview> AppImpl::webview(const std::string& label) const {
    // One webview per window, labelled like its window.
    const std::lock_guard lock(mutex_);
    const auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second->webview();
}

std::shared_ptr<Window> AppImpl::create_window(WindowOptions options, std::string* error) {
    if (queue_->on_main_thread()) return create_window_on_main(std::move(options), error);
    auto outcome = std::make_shared<std::pair<std::shared_ptr<Window>, std::string>>();
    const bool done = queue_->run_on_main_wait(
        [this, outcome, options = std::move(options)]() mutable {
            outcome->first = create_window_on_main(std::move(options), &outcome->second);
        },
        kCreateWindowDeadline);
    if (!done) {
        if (error) *error = "The main thread did not create the window in time";
        return nullptr;
    }
    if (!outcome->first && error) *error = outcome->second;
    return outcome->first;
}

std::shared_ptr<Window> AppImpl::create_window_on_main(WindowOptions options, std::string* error) {
    if (exiting_) {
        if (error) *error = "The application is exiting";
        return nullptr;
    }
    {
        const std::lock_guard lock(mutex_);
        if (windows_.count(options.label) != 0) {
            if (error) *error = "A window labelled " + options.label + " already exists";
            return nullptr;
        }
    }
    const std::string label = options.label;
    auto window = WindowImpl::create(*this, std::move(options), error);
    if (!window) return nullptr;
    const std::lock_guard lock(mutex_);
    windows_.emplace(label, window);
    return window;
}

void AppImpl::set_menu(std::vector<MenuItem> menu) {
    {
        const std::lock_guard lock(mutex_);
        menu_ = std::move(menu);
    }
    queue_->run_on_main([this] {
        const auto current = this->menu();
        std::vector<std::shared_ptr<WindowImpl>> windows;
        {
            const std::lock_guard lock(mutex_);
            for (const auto& [label, window] : windows_) windows.push_back(window);
        }
        for (const auto& window : windows) window->set_menu(current);
    });
}

std::vector<MenuItem> AppImpl::menu() const {
    const std::lock_guard lock(mutex_);
    return menu_;
}

void AppImpl::exit(int code) {
    // Always queued, also on the main thread: the caller's step ends before the exit events begin.
    queue_->post([this, code] { request_exit(code); });
}

void AppImpl::run_on_main(std::function<void()> fn) { queue_->run_on_main(std::move(fn)); }

bool AppImpl::run_on_main_wait(std::function<void()> fn, std::chrono::milliseconds deadline) {
    return queue_->run_on_main_wait(std::move(fn), deadline);
}

void AppImpl::dispatch_invoke(Invoke& call) {
    // The window shell's own modules answer "plugin:" calls, as far as the access table allows.
    if (call.cmd.rfind(kModuleCommandPrefix, 0) == 0) {
        modules::dispatch_module_command(*this, call);
        return;
    }
    std::string cmd = call.cmd;  // the handler may move the call out
    if (!hooks_.on_invoke || !hooks_.on_invoke(call)) call.reply.reject("Command " + cmd + " not found");
}

void AppImpl::dispatch_menu(const std::string& id) {
    if (hooks_.on_menu) hooks_.on_menu(*this, id);
}

void AppImpl::window_destroyed(const std::string& label) {
    bool last = false;
    {
        const std::lock_guard lock(mutex_);
        windows_.erase(label);
        last = windows_.empty();
    }
    if (last && !exiting_) request_exit(std::nullopt);
}

void AppImpl::emit(const RunEvent& event) {
    if (on_run_event_ && *on_run_event_) (*on_run_event_)(*this, event);
}

void AppImpl::request_exit(std::optional<int> code) {
    if (exiting_) return;
    exiting_ = true;
    exit_code_ = code.value_or(0);
    // From here a signal ends the process at once: it is how a user gets out of exit steps that wait.
    if (exit_signals_) exit_signals_->disarm();
    emit(RunEvent{RunEvent::Kind::ExitRequested, code});
    g_main_loop_quit(loop_);
    answer_open_dialogs();
}

void AppImpl::answer_open_dialogs() {
    // A dialog run by a loop of its own (the print dialog) holds the main loop inside it until it is
    // answered, and with it the exit's steps: every open dialog is answered as if the user closed it.
    std::vector<GObjectPtr<GtkDialog>> dialogs;  // held: an answer may destroy one
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item; item = item->next) {
        if (GTK_IS_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
            dialogs.push_back(ref_sink(GTK_DIALOG(item->data)));
    }
    g_list_free(toplevels);
    for (const auto& dialog : dialogs) gtk_dialog_response(dialog.get(), GTK_RESPONSE_DELETE_EVENT);
}

int AppImpl::run(const RunEventHandler& on_run_event) {
    on_run_event_ = &on_run_event;
    exit_signals_.emplace([this](int signal) { request_exit(ExitSignals::exit_code_for(signal)); });
    queue_->post([this] {
        if (hooks_.setup) {
            if (const auto failure = hooks_.setup(*this)) {
                std::fprintf(stderr, "window_shell: the setup step failed: %s\n", failure->c_str());
                std::abort();
            }
        }
        emit(RunEvent{RunEvent::Kind::Ready, std::nullopt});
    });
    g_main_loop_run(loop_);
    exit_signals_.reset();

    emit(RunEvent{RunEvent::Kind::Exit, std::nullopt});
    std::map<std::string, std::shared_ptr<WindowImpl>> left;
    {
        const std::lock_guard lock(mutex_);
        left = windows_;
    }
    for (auto& [label, window] : left) window->destroy();
    // Let WebKit and GTK finish what the destroyed windows started before the loop is given up.
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    queue_->close();
    on_run_event_ = nullptr;
    // Let go of the web context here, on the main thread, not wherever the last App handle dies.
    web_context_.reset();
    return exit_code_;
}

}  // namespace window_shell
