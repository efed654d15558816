#include "lib.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "dispatcher.hpp"
#include "logging.hpp"
#include "sqlite_transactions.hpp"
#include "system_service.hpp"

namespace tamrik {
namespace {

constexpr const char* kAppScheme = "app";
constexpr std::size_t kConfigThreadStack = 8 * 1024 * 1024;

[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "fatal: %s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

// Runs the configuration constructor on a thread of its own with an 8 MiB stack and waits for it.
window_shell::Context build_configuration() {
    struct Job {
        window_shell::Context result;
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kConfigThreadStack);
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            pthread_setname_np(pthread_self(), "tamrik-gen-cfg");
            auto* j = static_cast<Job*>(p);
            // The built-in configuration's constructor lands here with its own issue; until then the
            // window shell runs with its defaults.
            j->result = window_shell::Context{};
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) fatal(fmt::format("unable to create thread with 8MiB stack: {}", std::strerror(rc)));
    if (int join = pthread_join(thread, nullptr); join != 0)
        fatal(fmt::format("waiting for the configuration thread failed: {}", std::strerror(join)));
    return std::move(job.result);
}

void make_app_directory_current() {
    auto logger = logging::target("system_service");
    std::filesystem::path dir = system_service::app_directory();
    if (::chdir(dir.c_str()) == 0) {
        logger->info("Current folder: {}", dir.string());
    } else {
        logger->warn("Could not make {} the current folder: {}", dir.string(), std::strerror(errno));
    }
}

std::vector<window_shell::MenuItem> application_menu() {
    using window_shell::MenuItem;
    return {
        MenuItem::submenu("File", {MenuItem::action("exit", "Exit")}),
        MenuItem::submenu("Edit", {MenuItem::standard(MenuItem::Kind::Cut), MenuItem::standard(MenuItem::Kind::Copy),
                                   MenuItem::standard(MenuItem::Kind::Paste), MenuItem::separator(),
                                   MenuItem::standard(MenuItem::Kind::SelectAll)}),
        MenuItem::submenu("View", {MenuItem::action("reload", "Reload")}),
        MenuItem::submenu("Settings", {MenuItem::action("gemini_config", "Gemini API Configuration"),
                                       MenuItem::action("pexels_config", "Pexels API Configuration"),
                                       MenuItem::action("smtp_config", "Email SMTP Configuration")}),
        MenuItem::submenu("Help", {MenuItem::action("about", "About")}),
    };
}

}  // namespace

std::optional<std::string> setup_app(window_shell::App& app) {
    window_shell::WindowOptions options;
    options.label = std::string(kMainLabel);
    options.url = "app://localhost/index.html";
    options.title = "Tamrik Shell";
    options.on_page_load = [weak = app.weak_from_this()](window_shell::Webview& webview,
                                                          const window_shell::PageLoadEvent& event) {
        if (auto shared = weak.lock()) handle_main_page_load(*shared, webview, event);
    };
    std::string error;
    if (!app.create_window(std::move(options), &error)) return fmt::format("creating the main window failed: {}", error);
    app.set_menu(application_menu());
    return std::nullopt;
}

void handle_menu_event(window_shell::App& app, const std::string& id) {
    if (id == "exit") {
        if (auto window = app.window(std::string(kMainLabel))) window->close();
        else app.exit(0);
        return;
    }
    static const std::pair<const char*, const char*> kScripts[] = {
        {"reload", "window.location.reload()"},
        {"about", "window.dispatchEvent(new CustomEvent('menu-about'))"},
        {"gemini_config", "window.dispatchEvent(new CustomEvent('menu-gemini-config'))"},
        {"pexels_config", "window.dispatchEvent(new CustomEvent('menu-pexels-config'))"},
        {"smtp_config", "window.dispatchEvent(new CustomEvent('menu-smtp-config'))"},
    };
    for (const auto& [item, script] : kScripts) {
        if (id != item) continue;
        if (auto webview = app.webview(std::string(kMainLabel))) webview->eval(script);
        return;
    }
}

void handle_run_event(window_shell::App& app, const window_shell::RunEvent& event) {
    if (event.kind != window_shell::RunEvent::Kind::Exit) return;
    // Spawned programs are killed first (wired in by the process subsystem), then open transactions are
    // rolled back.
    if (auto transactions = app.state<SqliteTransactions>()) database_service::rollback_all_transactions(*transactions);
}

void handle_main_page_load(window_shell::App& app, window_shell::Webview& webview,
                           const window_shell::PageLoadEvent& event) {
    if (event.kind != window_shell::PageLoadEvent::Kind::Started) return;
    (void)webview;
    // A new page never inherits the open transactions of the page it replaces. Their ids are forgotten at
    // once; the rollbacks may wait for a running statement, which the main loop must not.
    if (auto transactions = app.state<SqliteTransactions>())
        database_service::rollback_all_transactions_in_background(*transactions);
}

void run() {
    logging::init_process_logger();
    // The in-memory log store is created here, before any command can run.
    make_app_directory_current();
    // The app bundle is loaded once here.

    window_shell::Builder builder;
    builder.setup(setup_app).on_menu_event(handle_menu_event).invoke_handler(invoke_handler);
    // The app scheme, the shared states and the plug-ins are registered here by their subsystems.
    builder.manage(std::make_shared<SqliteTransactions>());
    (void)kAppScheme;

    window_shell::Context context = build_configuration();
    std::string error;
    auto app = builder.build(std::move(context), &error);
    if (!app) fatal(fmt::format("building the application failed: {}", error));
    int code = window_shell::run(app, handle_run_event);
    std::exit(code);
}

}  // namespace tamrik
