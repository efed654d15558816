// How the event loop ends: App::exit(code) gives that code; closing the last window gives 0. Run events
// come in the order Ready, ExitRequested, Exit, and Ready follows the setup step.
#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "e2e_support.hpp"
#include "test_pages.hpp"

namespace e2e {

namespace ws = window_shell;

namespace {

// Shared state looked up by type. The tests store 41 rather than the default 0, so a freshly made
// Counter would not pass for the managed one.
struct Counter {
    int value = 0;
};

// Shared by the thread running the loop and the driver thread. The app's handlers keep references
// to it, so each mode declares it before the builder and the app, and it is destroyed after them.
struct Lifecycle {
    Checks checks;
    RunEventLog events;  // main thread
    bool setup_done = false;
    bool ready_after_setup = false;
    std::mutex mutex;  // guards the fields below
    int loaded = 0;
    std::condition_variable loaded_cv;
    std::map<std::string, ws::Channel> channels;  // by webview label
};

ws::Builder lifecycle_builder(Lifecycle& life) {
    ws::Builder builder;
    builder.register_uri_scheme("wstest", serve({{"/loaded.html", test_pages::kLoaded}}))
        .manage(std::make_shared<Counter>(Counter{41}))
        .invoke_handler([&life](ws::Invoke& call) {
            // Returning false leaves the command unclaimed by this handler.
            if (call.cmd != "loaded") return false;
            // std::get throws unless the payload holds text, and at() throws when onEvent is
            // absent; the loaded page sends a JSON object with that key.
            const auto args = nlohmann::json::parse(std::get<std::string>(call.payload));
            const auto id = ws::parse_channel_id(args.at("onEvent").get<std::string>());
            const std::lock_guard lock(life.mutex);
            // Stored before the count rises, under the same lock, so a waiter that sees the count
            // also finds the channel. A later load under the same label replaces the earlier
            // channel.
            if (id) life.channels.insert_or_assign(call.webview_label, call.channel(*id));
            ++life.loaded;
            life.loaded_cv.notify_all();
            call.reply.resolve("null");
            return true;
        });
    return builder;
}

bool wait_loaded(Lifecycle& life, int count) {
    std::unique_lock lock(life.mutex);
    // The predicate is tested before sleeping, so a page that loaded earlier is not missed. The
    // result is false if the count is still short at the deadline.
    return life.loaded_cv.wait_for(lock, kPatience, [&] { return life.loaded >= count; });
}

// Returns the error text, or nullopt on success, which is the form the setup step returns.
std::optional<std::string> open_window(ws::App& app, const std::string& label) {
    ws::WindowOptions options;
    options.label = label;
    options.url = "wstest://localhost/loaded.html";
    options.title = label;
    options.width = 320;
    options.height = 240;
    std::string error;
    if (!app.create_window(std::move(options), &error)) return error;
    return std::nullopt;
}

std::shared_ptr<ws::App> build(ws::Builder& builder) {
    std::string error;
    auto app = builder.build(ws::Context{"org.tamrik.window-shell-e2e", "e2e", "0", {}}, &error);
    if (!app) std::fprintf(stderr, "build failed: %s\n", error.c_str());
    return app;
}

ws::RunEventHandler recorder(Lifecycle& life) {
    return [&life](ws::App&, const ws::RunEvent& event) {
        // Copies the flag at the moment of Ready; looking at setup_done after the run could not
        // tell which came first.
        if (event.kind == ws::RunEvent::Kind::Ready) life.ready_after_setup = life.setup_done;
        life.events.add(event);
    };
}

}  // namespace

int run_exit_code_mode() {
    Lifecycle life;
    auto builder = lifecycle_builder(life);
    builder.setup([&life](ws::App& app) {
        life.setup_done = true;
        return open_window(app, "main");
    });
    const auto app = build(builder);
    if (!app) return 1;

    // ws::run occupies the calling thread until the loop ends, so the checks need a thread of
    // their own. A page that fails to load is recorded and exit(3) is still called, so the loop
    // does not wait forever.
    std::thread driver([&] {
        const bool loaded = wait_loaded(life, 1);
        life.checks.record("page loaded", loaded);
        const auto counter = app->state<Counter>();
        life.checks.record("shared state is found by its type", counter && counter->value == 41);
        // Lifecycle is never passed to manage(), so the lookup must give null.
        life.checks.record("unregistered state type gives null", app->state<Lifecycle>() == nullptr);
        app->exit(3);
    });
    const int code = ws::run(app, recorder(life));
    // The driver uses life and app by reference, so it must finish before the results are totalled
    // and those locals go away.
    driver.join();

    life.checks.record("App::exit(3) ends the loop with 3", code == 3, std::to_string(code));
    life.checks.record("run events for exit(3)", life.events.text() == "Ready ExitRequested(3) Exit", life.events.text());
    life.checks.record("Ready comes after the setup step", life.ready_after_setup);
    // No names are expected here, so this only requires that something was recorded and that every
    // result passed.
    const bool passed = life.checks.finish({});
    std::printf("%s\n", passed ? "PASSED" : "FAILED");
    return passed ? 0 : 1;
}

int run_last_window_mode() {
    Lifecycle life;
    auto builder = lifecycle_builder(life);
    builder.setup([&life](ws::App& app) -> std::optional<std::string> {
        life.setup_done = true;
        // A failure on the first window ends the setup step before the second is tried.
        if (auto error = open_window(app, "one")) return error;
        return open_window(app, "two");
    });
    const auto app = build(builder);
    if (!app) return 1;

    std::thread driver([&] {
        life.checks.record("both pages loaded", wait_loaded(life, 2));
        const auto one = app->window("one");
        // Held past the window's closing, so the native access check below can use a handle whose
        // webview is gone.
        const auto webview_one = app->webview("one");
        life.checks.record("windows and webviews are found by label",
                           one && one->label() == "one" && webview_one && webview_one->label() == "one" &&
                               app->window("nosuch") == nullptr);
        // Called on the spot to keep the options and error local. Refusal means both a null window
        // and a non-empty error.
        life.checks.record("a second window with a taken label is refused", [&] {
            std::string error;
            ws::WindowOptions options;
            options.label = "one";
            return app->create_window(std::move(options), &error) == nullptr && !error.empty();
        }());
        if (one) one->close();
        bool one_gone = false;
        // Closing is not assumed to be immediate, so the label is polled every 50 ms. Only the
        // sleeps are counted: 60 s allows at most 1200 rounds.
        for (auto waited = std::chrono::milliseconds(0); !one_gone && waited < kPatience;
             waited += std::chrono::milliseconds(50)) {
            one_gone = app->window("one") == nullptr;
            if (!one_gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // The loop must still serve the main queue with one window left.
        const bool still_running = app->run_on_main_wait([] {}, kPatience);
        life.checks.record("closing one of two windows keeps the app running",
                           one_gone && still_running && app->window("two") != nullptr);
        life.checks.record("a gone webview refuses native access",
                           webview_one && !webview_one->with_native([](WebKitWebView*) {}));
        {
            const std::lock_guard lock(life.mutex);
            // count() comes before at(), which would throw on a missing label. The send to "two"
            // must succeed, showing that the refusal for "one" comes from its closing and not from
            // channels in general.
            life.checks.record("a channel of a gone webview refuses to send",
                               life.channels.count("one") == 1 && !life.channels.at("one").send("{}") &&
                                   life.channels.count("two") == 1 && life.channels.at("two").send("{}"));
        }
        // Closing the remaining window is what lets ws::run return in this mode, as nothing here
        // calls exit.
        if (const auto two = app->window("two")) two->close();
    });
    const int code = ws::run(app, recorder(life));
    driver.join();

    life.checks.record("closing the last window ends the loop with 0", code == 0, std::to_string(code));
    // No exit code was requested, so the event's code is empty and is logged as (none), while the
    // loop still returns 0.
    life.checks.record("run events for the last window closing", life.events.text() == "Ready ExitRequested(none) Exit",
                       life.events.text());
    const bool passed = life.checks.finish({});
    std::printf("%s\n", passed ? "PASSED" : "FAILED");
    return passed ? 0 : 1;
}

}  // namespace e2e
