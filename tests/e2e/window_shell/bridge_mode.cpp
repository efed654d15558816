// The command bridge, schemes, menus, page loads and the main queue, driven from a real page.
#include <gtk/gtk.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "e2e_support.hpp"
#include "test_pages.hpp"

namespace e2e {

namespace ws = window_shell;
using Json = nlohmann::ordered_json;

namespace {

// check_navigation compares these with the URLs that the load events report, letter by letter, so
// they must be in the form the web view gives back.
const char* const kIndexUrl = "wstest://localhost/index.html";
const char* const kSecondUrl = "wstest://localhost/second.html";
// check_menu looks for this text in the clipboard after Select All and Copy, so the page shown at
// that time has to contain it.
const char* const kClipMarker = "clip-marker-7261";

// State shared by the handlers on the main thread and the checks on the driver thread.
// run_bridge_mode owns it and joins the driver before it goes, so plain references and the
// clipboard callback's raw pointer stay valid.
struct Bridge {
    Checks checks;
    Signal phase_done;
    Signal second_page_finished;
    std::atomic<bool> forged_served{false};

    std::mutex mutex;  // guards the fields below
    std::vector<std::string> loads;
    std::vector<std::string> menu_ids;
    std::string clipboard;
};

// Answers a call with a series of channel messages sent from a thread of its own and settles the
// call after the last one. The page compares the order and content of what arrives.
void stream(ws::Invoke& call) {
    const Json args = Json::parse(std::get<std::string>(call.payload));
    const auto id = ws::parse_channel_id(args.at("onEvent").get<std::string>());
    if (!id) {
        call.reply.reject("no channel in the arguments");
        return;
    }
    const int count = args.at("count").get<int>();
    // Without "large_at" the value is -1, which no message number equals, so all messages stay
    // small.
    const int large_at = args.value("large_at", -1);
    // Channel and reply move into the thread, as the call is only lent to the handler by reference
    // and the thread goes on after the handler has returned.
    std::thread([channel = call.channel(*id), reply = std::move(call.reply), count, large_at] {
        bool all_sent = true;
        for (int i = 0; i < count; ++i) {
            Json message = {{"i", i}};
            // A quote, a backslash, U+2028 and a closing script tag are what breaks when a message
            // is pasted into script text without care. dump leaves the last two as they are, so
            // the transport has to cope with them.
            if (i == 0) message["s"] = "q\"\\\u2028</script>";
            // The repeated piece has 2 + 2 + 4 + 1 = 9 bytes. The loop stops at the first length
            // not below 3145728, which is 349526 pieces or 3145734 bytes. As 9 shares no factor
            // with a power of two, cuts at such sizes fall at changing places within the piece,
            // also inside a character.
            if (i == large_at) {
                // Three megabytes, with characters of two and four bytes where the pieces may cut.
                std::string large;
                while (large.size() < (std::size_t{3} << 20)) large += "ab\xC3\xA9\xF0\x9F\x98\x80\"";
                message["large"] = large;
            }
            // send stands to the left of &&, so each message is still sent after an earlier one
            // was refused; the other way round the rest would be skipped.
            all_sent = channel.send(message.dump()) && all_sent;
        }
        if (all_sent) reply.resolve(Json{{"sent", count}}.dump());
        else reply.reject("a channel message was refused");
    }).detach();
}

// Serves the page's test commands. Returning true means the call has been taken, even if its reply
// is settled later or not at all; false leaves the call unserved, which the page expects to see as
// a "not found" rejection.
bool handle(Bridge& bridge, ws::Invoke& call) {
    const std::string& cmd = call.cmd;
    if (cmd == "echo") {
        // A payload is either text or raw bytes. Text goes back unchanged, while bytes come back
        // as a JSON list of numbers, so the page can compare them one by one.
        if (const auto* text = std::get_if<std::string>(&call.payload)) call.reply.resolve(*text);
        else call.reply.resolve(Json{{"bytes", std::get<std::vector<std::uint8_t>>(call.payload)}}.dump());
    } else if (cmd == "fail") {
        // Quotes, a backslash and a line break in the text show whether a rejection reaches the
        // page as the same string.
        call.reply.reject("boom \"quoted\" \\ \n end");
    } else if (cmd == "later") {
        // The thread holds its own copy of the reply, so the call can be settled after the handler
        // has returned and from another thread.
        std::thread([reply = call.reply] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            reply.resolve(R"({"late":true})");
        }).detach();
    } else if (cmd == "drop") {
        // The reply moves into a thread that ends without settling it. The page must then get a
        // rejection and not wait for ever.
        std::thread([reply = std::move(call.reply)] {}).detach();
    } else if (cmd == "twice") {
        // Only the first settlement may count, so the page has to see 1 and no rejection.
        call.reply.resolve("1");
        call.reply.reject("the second settlement must be ignored");
    } else if (cmd == "whoami") {
        call.reply.resolve(Json{{"webview", call.webview_label}, {"window", call.window_label}, {"url", call.url}}.dump());
    } else if (cmd == "stream") {
        stream(call);
    } else if (cmd == "report") {
        const Json report = Json::parse(std::get<std::string>(call.payload));
        bridge.checks.record(report.at("name").get<std::string>(), report.at("ok").get<bool>(),
                             report.at("detail").get<std::string>());
        call.reply.resolve("null");
    } else if (cmd == "phase-done") {
        // Lets drive start its checks, which wait until the page has finished its own cases.
        bridge.phase_done.raise();
        call.reply.resolve("null");
    } else if (cmd == "second-page") {
        bridge.checks.record("bridge is injected again after navigation", true);
        call.reply.resolve("null");
    } else if (cmd == "forged") {
        // A call that gets this far marks the run for good: drive records a failure at the end if
        // the flag was ever set.
        bridge.forged_served = true;
        call.reply.resolve("{}");
    } else {
        return false;  // "refused" and every unknown name
    }
    return true;
}

// Tests the widget itself before its children, unlike a plain walk over containers. A menu item is
// a container too, so it is handled first: its submenu is attached to it and not listed among its
// children, and would be missed otherwise.
GtkMenuItem* find_menu_item(GtkWidget* widget, const std::function<bool(GtkMenuItem*)>& wanted) {
    if (GTK_IS_MENU_ITEM(widget)) {
        if (wanted(GTK_MENU_ITEM(widget))) return GTK_MENU_ITEM(widget);
        if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget)))
            return find_menu_item(submenu, wanted);
        return nullptr;
    }
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    GtkMenuItem* found = nullptr;
    for (GList* child = children; child && !found; child = child->next)
        found = find_menu_item(GTK_WIDGET(child->data), wanted);
    // Frees only the list; the item found still belongs to its menu and is not to be released by
    // the caller.
    g_list_free(children);
    return found;
}

// Activates the item as a click would; false when the window has no such item.
bool activate_menu_item(ws::App& app, const std::string& name_or_label) {
    bool found = false;
    const auto window = app.window("main");
    if (!window) return false;
    app.run_on_main_wait(
        [&] {
            window->with_native([&](GtkWindow* native) {
                GtkMenuItem* item = find_menu_item(GTK_WIDGET(native), [&](GtkMenuItem* candidate) {
                    const char* label = gtk_menu_item_get_label(candidate);
                    return name_or_label == gtk_widget_get_name(GTK_WIDGET(candidate)) ||
                           (label && name_or_label == label);
                });
                if (item) gtk_menu_item_activate(item);
                found = item != nullptr;
            });
        },
        kPatience);
    return found;
}

// Runs on the driver thread, as the first two parts need a caller that is not the main thread.
// Each part ends with a completed wait, since the posted steps refer to local variables of this
// function.
void check_main_queue(ws::App& app, Checks& checks) {
    std::vector<int> order;  // written on the main thread only
    for (int i = 0; i < 1000; ++i) app.run_on_main([&order, i] { order.push_back(i); });
    // This empty step is queued behind the 1000 others, so once it has run they have all run, and
    // the list can be read here without a lock.
    const bool flushed = app.run_on_main_wait([] {}, kPatience);
    // The size is compared first, so the loop below does not read past the end if steps are
    // missing.
    bool in_order = order.size() == 1000;
    for (int i = 0; in_order && i < 1000; ++i) in_order = order[i] == i;
    checks.record("run_on_main from a thread keeps FIFO order", flushed && in_order);

    // The main thread is held by the first step, so the second cannot finish before the deadline.
    Signal release;
    // Atomic, because the wait below is meant to time out, after which the main thread writes it
    // while this thread goes on.
    std::atomic<bool> late_step_ran{false};
    app.run_on_main([&release] { release.wait(); });
    // Must give false after 200 ms, because the step before it still holds the main thread. The
    // step stays in the queue all the same.
    const bool in_time = app.run_on_main_wait([&late_step_ran] { late_step_ran = true; }, std::chrono::milliseconds(200));
    // Only now may the main thread go on. Raised before the timed wait, it would let the late step
    // run in time and the check would prove nothing.
    release.raise();
    const bool drained = app.run_on_main_wait([] {}, kPatience);
    checks.record("run_on_main_wait gives false at its deadline; the step still runs later",
                  !in_time && drained && late_step_ran);

    // A step queued from the main thread could not run while that thread waits for it. With a
    // limit of 0 ms the result can be true only if the inner step is called directly.
    bool ran_at_once = false;
    app.run_on_main_wait(
        [&] {
            bool ran = false;
            ran_at_once = app.run_on_main_wait([&ran] { ran = true; }, std::chrono::milliseconds(0)) && ran;
        },
        kPatience);
    checks.record("run_on_main_wait on the main thread runs the step at once", ran_at_once);
}

// Follows a click all the way: the item is activated, on_menu_event evaluates a script that sends
// "menu-ping", and the page answers with a report under the awaited name. A failure is recorded
// here only if that report did not come, with a detail that tells a missing item from a missing
// answer.
void check_menu(ws::App& app, Bridge& bridge) {
    const bool ping = activate_menu_item(app, "ping");
    const bool heard = ping && bridge.checks.wait_for("menu event reaches the page");
    if (!heard) bridge.checks.record("menu event reaches the page", false, ping ? "" : "no item named ping");

    // Select All has to come first, as Copy takes what is selected. When the first item is not
    // found, the second is not clicked.
    const bool edit_items = activate_menu_item(app, "Select _All") && activate_menu_item(app, "_Copy");
    std::string clipboard;
    // The page's copy reaches the clipboard some time after the click, so the clipboard is asked
    // again every 100 ms. When an item was missing the loop is not entered at all.
    for (auto waited = std::chrono::milliseconds(0); edit_items && waited < kPatience;
         waited += std::chrono::milliseconds(100)) {
        app.run_on_main_wait(
            [&bridge] {
                // The request only starts here; GTK calls the function back later on the main
                // thread. A round may therefore still read the answer to an earlier request, and
                // the next round picks up the new one.
                gtk_clipboard_request_text(
                    gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
                    [](GtkClipboard*, const gchar* text, gpointer data) {
                        auto& b = *static_cast<Bridge*>(data);
                        const std::lock_guard lock(b.mutex);
                        // The text is null when the clipboard holds none, and a std::string must
                        // not be assigned from null.
                        b.clipboard = text ? text : "";
                    },
                    &bridge);
            },
            kPatience);
        {
            const std::lock_guard lock(bridge.mutex);
            clipboard = bridge.clipboard;
        }
        if (clipboard.find(kClipMarker) != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    bridge.checks.record("Select All and Copy items act on the page", clipboard.find(kClipMarker) != std::string::npos,
                         edit_items ? "clipboard: " + clipboard : "items not found");

    // Read in a step on the main thread, where the handler adds its ids, so events handled before
    // this step are included. Exactly one "ping" is expected: Select All and Copy were clicked too
    // and must not show up.
    std::vector<std::string> ids;
    app.run_on_main_wait(
        [&] {
            const std::lock_guard lock(bridge.mutex);
            ids = bridge.menu_ids;
        },
        kPatience);
    bridge.checks.record("only action items reach the menu handler", ids == std::vector<std::string>{"ping"});
}

// Loads the second page and compares the whole history of load events. It needs the events of the
// first page to be complete, which they are once the page has said it is done.
void check_navigation(ws::App& app, Bridge& bridge) {
    const auto webview = app.webview("main");
    if (webview) webview->navigate(kSecondUrl);
    // The signal is raised after the event has been added to the list, so the list read below
    // already holds the last entry.
    const bool finished = webview && bridge.second_page_finished.wait();
    bridge.checks.wait_for("bridge is injected again after navigation");
    std::vector<std::string> loads;
    {
        const std::lock_guard lock(bridge.mutex);
        loads = bridge.loads;
    }
    // Two events for each of the two pages, four in all. The first page's frame may add none, so
    // an entry for /frame.html would make the lists differ.
    const std::vector<std::string> expected = {std::string("Started ") + kIndexUrl, std::string("Finished ") + kIndexUrl,
                                               std::string("Started ") + kSecondUrl, std::string("Finished ") + kSecondUrl};
    std::string seen;
    for (const auto& load : loads) seen += load + "; ";
    bridge.checks.record("page loads: started and finished per top-level page, none for frames",
                         finished && loads == expected, seen);
    bridge.checks.record("Webview::url follows the top-level page", webview && webview->url() == kSecondUrl,
                         webview ? webview->url() : "no webview");
}

// The body of the driver thread. Navigation comes last because the menu checks need the first
// page. Both ways out call exit, without which ws::run would go on and the join after it would
// hang.
void drive(const std::shared_ptr<ws::App>& app, Bridge& bridge) {
    if (!bridge.phase_done.wait()) {
        bridge.checks.record("page cases finished", false, "the page never said it was done");
        app->exit(1);
        return;
    }
    check_main_queue(*app, bridge.checks);
    check_menu(*app, bridge);
    check_navigation(*app, bridge);
    bridge.checks.record("no forged call was served", !bridge.forged_served);
    app->exit(0);
}

}  // namespace

// Builds the program, starts the driver thread and runs the main loop until drive calls exit.
// Returns 0 only when all checks passed, 1 also when the build fails, in which case no thread has
// been started yet.
int run_bridge_mode() {
    Bridge bridge;
    RunEventLog events;
    std::thread driver;

    ws::Context context;
    context.identifier = "org.tamrik.window-shell-e2e";
    // Leaves in the page the type that the bridge object has at the moment this script runs,
    // "undefined" if it is not there yet.
    context.init_scripts = {"window.__TEST_INIT__ = typeof window.__TAMRIK_INTERNALS__;"};

    ws::Builder builder;
    builder
        .register_uri_scheme("wstest",
                             [](const ws::UriRequest& request) {
                                 // Answers with status 201 and two extra headers, values that
                                 // differ from a plain page, so the page can tell that they were
                                 // passed on and not filled in by default.
                                 if (request.path == "/headers") {
                                     auto response = page(201, "text/plain; charset=utf-8", "hello");
                                     response.headers.emplace_back("X-First", "one");
                                     response.headers.emplace_back("X-Second", "two");
                                     return response;
                                 }
                                 // The frame is served under another host: a page of another origin (a page
                                 // of another scheme may not be loaded into the program's own at all).
                                 return serve({{"/index.html", test_pages::kIndex},
                                               {"/second.html", test_pages::kSecond},
                                               {"/frame.html", test_pages::kFrame}})(request);
                             })
        .invoke_handler([&bridge](ws::Invoke& call) { return handle(bridge, call); })
        .on_menu_event([&bridge](ws::App& app, const std::string& id) {
            {
                // The lock covers only the list and is released before the script is evaluated, so
                // no call into the web view is made while holding it.
                const std::lock_guard lock(bridge.mutex);
                bridge.menu_ids.push_back(id);
            }
            if (id == "ping") app.webview("main")->eval("window.dispatchEvent(new CustomEvent('menu-ping'))");
        })
        .setup([&](ws::App& app) -> std::optional<std::string> {
            // The id "ping" is what check_menu looks up and what the handler receives. Separator,
            // Select All and Copy are there to prove that items of other kinds are not passed to
            // the handler.
            app.set_menu({ws::MenuItem::submenu(
                "_Test", {ws::MenuItem::action("ping", "_Ping", "<Control>p"), ws::MenuItem::separator(),
                          ws::MenuItem::standard(ws::MenuItem::Kind::SelectAll),
                          ws::MenuItem::standard(ws::MenuItem::Kind::Copy)})});
            ws::WindowOptions options;
            options.label = "main";
            options.url = kIndexUrl;
            options.title = "window shell e2e";
            options.on_page_load = [&bridge](ws::Webview&, const ws::PageLoadEvent& event) {
                const bool started = event.kind == ws::PageLoadEvent::Kind::Started;
                {
                    // Added before the signal below is raised, in that order, because
                    // check_navigation reads the list as soon as it is woken.
                    const std::lock_guard lock(bridge.mutex);
                    bridge.loads.push_back((started ? "Started " : "Finished ") + event.url);
                }
                // Only the end of the second page's load counts; its start, or any event of the
                // first page, would wake the driver too early.
                if (!started && event.url == kSecondUrl) bridge.second_page_finished.raise();
            };
            std::string error;
            if (!app.create_window(std::move(options), &error)) return error;
            return std::nullopt;
        });

    std::string error;
    const auto app = builder.build(std::move(context), &error);
    if (!app) {
        std::fprintf(stderr, "build failed: %s\n", error.c_str());
        return 1;
    }
    // May start before the main loop, since its first act is to wait for the page's signal, which
    // cannot come until the loop runs.
    driver = std::thread([&] { drive(app, bridge); });
    const int code = ws::run(app, [&events](ws::App&, const ws::RunEvent& event) { events.add(event); });
    // Both the driver and the handlers write to bridge, so the checks below are made only after
    // the loop has ended and the driver is done.
    driver.join();

    bridge.checks.record("bridge run ends with the code given to exit", code == 0, std::to_string(code));
    // The whole sequence is compared as one text, so a repeated, missing or misplaced event fails
    // it. The 0 is the code that drive gave to exit.
    bridge.checks.record("run events: Ready, ExitRequested, Exit", events.text() == "Ready ExitRequested(0) Exit",
                         events.text());
    // Names the checks whose success is reported by the page. If the page stopped early they would
    // leave no record, so they are listed here; those the harness records itself need no entry.
    const bool passed = bridge.checks.finish({
        "resolves with the object in key order",
        "unknown command is rejected as not found",
        "refused command is rejected as not found",
        "rejection is the native text as a string",
        "bytes from a view with an offset",
        "reply dropped unsettled rejects",
        "channel value and 1000 messages from a thread in order",
        "a large channel message among small ones arrives whole and in order",
        "scheme answers status, headers and body",
        "cross-origin frame has no bridge and no message handler to post to",
        "menu event reaches the page",
        "bridge is injected again after navigation",
    });
    std::printf("%s\n", passed ? "PASSED" : "FAILED");
    return passed ? 0 : 1;
}

}  // namespace e2e
