#include "shell_start.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <algorithm>
#include <chrono>
#include <climits>
#include <optional>
#include <span>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "config/built_in_config.hpp"
#include "config/frontend_files.hpp"
#include "core/app_scheme.hpp"
#include "core/dispatcher.hpp"
#include "core/logging.hpp"
#include "core/overlay_loader.hpp"
#include "database/sqlite_transactions.hpp"
#include "desktop/global_shortcut_service.hpp"
#include "desktop/microphone_permission.hpp"
#include "desktop/system_service.hpp"
#include "files/log_service.hpp"
#include "processes/command_service.hpp"
#include "support/io/child_registry.hpp"
#include "support/io/part_file.hpp"
#include "support/memory/heap_release.hpp"
#include "window_shell/desktop_plugins.hpp"
#include "window_shell/image_decode.hpp"

namespace tamrik {
namespace {

constexpr const char* kAppScheme = "app";
constexpr std::size_t kConfigThreadStack = 8 * 1024 * 1024;
// How long the exit lets the page's writes in flight finish before it cancels them.
constexpr std::chrono::milliseconds kWriteGrace{1000};

[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "fatal: %s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

// Building the application fails only when GTK cannot start, which is when no display is reachable: the
// machine lacks what the app needs, no fault of the shell's. The process ends with status 1 and says what
// to do rather than aborting with a core dump; as after a fatal stop, no clean-up runs.
[[noreturn]] void end_without_display(const std::string& error) {
    std::fprintf(stderr,
                 "building the application failed: %s\nThe app needs a graphical display (X11 or Wayland): start it "
                 "on a desktop, or on a machine without one under xvfb-run.\n",
                 error.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

// Runs the configuration constructor on a thread of its own with an 8 MiB stack and waits for it.
built_in_config::BuiltInConfig build_configuration(frontend_files::FrontendFiles assets) {
    struct Job {
        frontend_files::FrontendFiles assets;
        std::optional<built_in_config::BuiltInConfig> result;
    } job{std::move(assets), std::nullopt};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kConfigThreadStack);
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            pthread_setname_np(pthread_self(), "tamrik-gen-cfg");
            auto* j = static_cast<Job*>(p);
            j->result = built_in_config::build_context(std::move(j->assets));
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) fatal(fmt::format("unable to create thread with 8MiB stack: {}", std::strerror(rc)));
    if (int join = pthread_join(thread, nullptr); join != 0)
        fatal(fmt::format("waiting for the configuration thread failed: {}", std::strerror(join)));
    if (!job.result) fatal("the configuration constructor gave no configuration");
    return std::move(*job.result);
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

// The last step of the exit, once the windows are gone: the page's writes in flight finish within
// kWriteGrace or are cancelled, their side files removed, and the writes into a file itself are waited
// for (a second exit signal ends the process at once); then the process ends without running static
// destructors, which would run beside pool workers still busy with calls the exit did not wait for.
[[noreturn]] void end_process(int code) {
    PartFile::end_writes(kWriteGrace);
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace

std::optional<std::string> setup_app(window_shell::App& app) {
    window_shell::WindowOptions options;
    options.label = std::string(kMainLabel);
    options.url = "app://localhost/index.html";
    options.on_page_load = [weak = app.weak_from_this()](window_shell::Webview& webview,
                                                          const window_shell::PageLoadEvent& event) {
        if (auto shared = weak.lock()) handle_main_page_load(*shared, webview, event);
    };
    const auto& state = overlay_loader::app_bundle();
    if (const auto* bundle = std::get_if<overlay_loader::AppBundle>(&state)) {
        options.title = bundle->config.title;
        options.width = static_cast<int>(std::min<std::uint32_t>(bundle->config.width, INT32_MAX));
        options.height = static_cast<int>(std::min<std::uint32_t>(bundle->config.height, INT32_MAX));
        if (auto icon = bundle->assets.find("icon.png"); icon != bundle->assets.end()) {
            std::string error;
            options.icon = window_shell::decode_image(
                std::span(reinterpret_cast<const std::uint8_t*>(icon->second.data()), icon->second.size()), &error);
            if (!options.icon && error.empty()) error = "the bytes are not an image";
            if (!options.icon)
                logging::target("lib")->warn("icon.png inválido, se usa el icono por defecto: {}", error);
        }
    } else {
        options.title = "Tamrik Shell - " + std::get<std::string>(state);
        options.width = 800;
        options.height = 600;
    }
    std::string error;
    auto window = app.create_window(std::move(options), &error);
    if (!window) return fmt::format("creating the main window failed: {}", error);
    microphone_permission::enable_microphone_requests(*window);
    global_shortcut_service::enable_global_shortcuts(app);
    app.set_menu(application_menu());
    return std::nullopt;
}

void handle_menu_event(window_shell::App& app, const std::string& id) {
    if (id == "exit") {
        if (auto window = app.window(std::string(kMainLabel))) window->close();
        else app.exit(0);
        return;
    }
    const auto webview = app.webview(std::string(kMainLabel));
    if (!webview) return;
    // Reloading is the view's own business, whatever page it shows; the four events are for the app's
    // page only.
    if (id == "reload") {
        webview->reload();
        return;
    }
    static const std::pair<const char*, const char*> kEvents[] = {
        {"about", "menu-about"},
        {"gemini_config", "menu-gemini-config"},
        {"pexels_config", "menu-pexels-config"},
        {"smtp_config", "menu-smtp-config"},
    };
    for (const auto& [item, event] : kEvents) {
        if (id == item) webview->emit_page_event(event, {});
    }
}

void handle_run_event(window_shell::App& app, const window_shell::RunEvent& event) {
    if (event.kind != window_shell::RunEvent::Kind::Exit) return;
    stop_taking_calls();
    // Every program the page started is killed first, then open transactions are rolled back.
    if (auto children = app.state<command_service::SpawnedChildren>()) command_service::kill_spawned_children(*children);
    if (auto runs = app.state<command_service::RunChildren>()) runs->kill_all();
    // Every other program a command started (a converter, ping, lpstat, ...).
    ChildRegistration::end_all();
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

ShellStart prepare_shell() {
    logging::init_process_logger();
    log_service::init_log_store();
    make_app_directory_current();
    overlay_loader::app_bundle();  // the one load of the bundle; a failure is kept as its message

    ShellStart start;
    auto& builder = start.builder;
    builder.setup(setup_app).on_menu_event(handle_menu_event).invoke_handler(invoke_handler);
    builder.register_uri_scheme(kAppScheme, [](const window_shell::UriRequest& request) {
        return app_scheme::serve_app_asset(request);
    });
    builder.manage(std::make_shared<command_service::SpawnedChildren>());
    builder.manage(std::make_shared<command_service::RunChildren>());
    builder.manage(std::make_shared<SqliteTransactions>());
    builder.manage(window_shell::opener_plugin())
        .manage(window_shell::dialog_plugin())
        .manage(window_shell::clipboard_plugin())
        .manage(window_shell::notification_plugin());
    // Registered now, started by the setup step; the registry counts what the page registered.
    builder.manage(window_shell::global_shortcut_plugin()).manage(std::make_shared<ShortcutRegistry>());

    const auto config = build_configuration(frontend_files::FrontendFiles::built_in());
    start.context = built_in_config::window_shell_context(config);
    return start;
}

void run() {
    memory::configure_heap();
    ShellStart start = prepare_shell();
    std::string error;
    auto app = start.builder.build(std::move(start.context), &error);
    if (!app) end_without_display(error);
    // Unpacking the bundle made and dropped copies of it; the heap now keeps free memory for later calls.
    memory::release_free_heap();
    end_process(window_shell::run(app, handle_run_event));
}

}  // namespace tamrik
