// The menu, tray and drop modules in a real window: menus the page builds shown in the window's menu bar
// and in a popup and clicked natively; a tray icon registered with a stand-in status-notifier watcher on
// the private session bus, which reads it and clicks it; a file dragged from another program onto the
// page with the pointer (xdotool). Exit status 0 when every check passed. Run under xvfb-run and
// dbus-run-session; argv[1] is the folder of the helper scripts.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "../config/built_in_app.hpp"
#include "../window_shell/e2e_support.hpp"
#include "pages.hpp"

namespace {

namespace ws = window_shell;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using e2e::Checks;

// xdotool_drag adds this same value to its target, so the release point (300 + 200 = 500, 150)
// falls on the page. Moving the window without this constant would drop the file beside it.
constexpr int kWindowX = 300;  // the shell's window sits right of the drag source's 200 x 200 window

// These are the very strings the page reports and the harness records, so a check renamed in
// either place has to be renamed here too. The helper steps "drops-dropped" and "drops-left" are
// recorded as well, but stay off this list.
const std::vector<std::string> kExpected = {
    "items lists the children with their ids and kinds",
    "get finds a child by id",
    "text, enabled and checked follow their changes",
    "remove_at, insert, remove and append reorder the children",
    "a menu cannot hold itself",
    "a menu inside the submenu it holds is refused",
    "a Menu is no item of another menu",
    "an unknown predefined item is refused",
    "an accelerator that is none is refused",
    "a plain item has no check state",
    "a closed item is gone",
    "the default menu has its five submenus",
    "the page's application menu replaces the shell's",
    "the window menu bar shows the page's menu",
    "clicks in the window menu reach the actions and the menu event",
    "a click on a check item toggles it",
    "the popup is shown",
    "a click in a popup reaches the action",
    "page menu items never reach the shell's menu handler",
    "a tray icon is created and found by id",
    "a second tray icon with the same id is refused",
    "the tray menu entry clicked on the tray reaches its action",
    "a click on the tray icon reaches the page",
    "the watcher read the item as created",
    "the watcher read every change",
    "a removed tray icon is gone",
    "the removed tray icon left the bus",
    "a dragged file is reported entering and dropped, with its path",
    "the page stays after the drop",
    "a drag that goes away again is reported leaving",
};

// A child program that is killed when the handle goes.
class Child {
public:
    // Forks and replaces the child with argv[0], which has to be a full path because execv does no
    // PATH search. The parent returns at once and does not learn whether the program started, so
    // callers wait for a word in a file the program writes. A failed execv ends in _exit, which
    // keeps the child from running the parent's exit handlers.
    explicit Child(std::vector<std::string> argv, const fs::path& output = {}) {
        pid_ = ::fork();
        if (pid_ == 0) {
            if (!output.empty()) {
                FILE* out = std::fopen(output.c_str(), "w");
                // Open descriptors survive execv, so pointing stdout at the file here sends the
                // new program's output there. It has to happen before the execv below.
                if (out) ::dup2(::fileno(out), STDOUT_FILENO);
            }
            // execv takes writable char pointers ended by a null one. They point into argv, the
            // constructor's own copy, which lives until the program is replaced.
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
    }
    ~Child() {
        // A failed fork leaves -1 here, and kill(-1) would signal every process this user may
        // signal, hence the test. SIGKILL cannot be caught, so the waitpid that reaps the child
        // does not hang on a stubborn program.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // A copy would kill and reap the same process id twice, the second time perhaps after the
    // system has given it to another process.
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

private:
    pid_t pid_ = -1;
};

// A file that does not exist yet reads as an empty string, so the callers can poll for a word
// before the helper program has created its output.
std::string read_all(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Polls on the calling thread every 50 ms. The test may have side effects: click_popup clicks
// inside it, and check_tray stores the service name.
bool wait_until(const std::function<bool()>& test) {
    const auto until = std::chrono::steady_clock::now() + e2e::kPatience;
    while (std::chrono::steady_clock::now() < until) {
        if (test()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // One last try after the deadline, so that a condition which came true during the final sleep
    // still counts.
    return test();
}

// Reads the whole file anew at each call, so a polling caller sees the lines the watcher has added
// since the last one. Empty lines are skipped.
std::vector<Json> json_lines(const fs::path& path) {
    std::vector<Json> lines;
    std::istringstream in(read_all(path));
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(Json::parse(line, nullptr, false));
    return lines;
}

// Phases the page hands over, in order, each with its name.
class Phases {
public:
    // Names are kept and never removed, so a phase that the page finishes before the harness
    // starts to wait for it is not lost.
    void done(const std::string& name) {
        const std::lock_guard lock(mutex_);
        names_.push_back(name);
        cv_.notify_all();
    }
    // Returns at once when the name is already there, and false when kPatience runs out; the
    // driver in main then skips that phase. Waiting again for a name already seen succeeds
    // immediately.
    bool wait(const std::string& name) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, e2e::kPatience,
                            [&] { return std::find(names_.begin(), names_.end(), name) != names_.end(); });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> names_;
};

// Depth-first search that stops at the first match. Labels are compared with their mnemonic
// underscore, so the page's "&Open File" is looked up as "_Open File". The widget passed in is not
// tested itself, only what lies below it.
GtkMenuItem* find_item(GtkWidget* widget, const std::string& label) {
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    // The list belongs to the caller and is freed below; the widgets in it do not, so the item
    // returned is borrowed from its menu.
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    GtkMenuItem* found = nullptr;
    for (GList* c = children; c && !found; c = c->next) {
        GtkWidget* child = GTK_WIDGET(c->data);
        if (GTK_IS_MENU_ITEM(child)) {
            const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(child));
            // The null test comes first because comparing a std::string with a null pointer is
            // undefined. A submenu hangs on its item and is not among the container's children, so
            // it has to be followed separately.
            if (text && label == text) found = GTK_MENU_ITEM(child);
            else if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(child))) found = find_item(submenu, label);
        } else {
            found = find_item(child, label);
        }
    }
    g_list_free(children);
    return found;
}

// The item of that label in a shown popup menu.
GtkMenuItem* find_popup_item(const std::string& label) {
    // GTK shows a menu in a toplevel window of type popup. Asking for mapped ones as well leaves
    // out menus that exist but are not on screen, such as the closed submenus of the menu bar.
    GList* windows = gtk_window_list_toplevels();
    GtkMenuItem* found = nullptr;
    for (GList* w = windows; w && !found; w = w->next)
        if (gtk_window_get_window_type(GTK_WINDOW(w->data)) == GTK_WINDOW_POPUP && gtk_widget_get_mapped(GTK_WIDGET(w->data)))
            found = find_item(GTK_WIDGET(w->data), label);
    g_list_free(windows);
    return found;
}

// Found labels are joined in the order of the array, not of the menu. "_Settings" belongs to the
// shell's own menu, so if that were still in place the text would start with "_Settings " and the
// comparison would fail.
void check_app_menu(ws::App& app, Checks& checks) {
    std::string seen;
    // This function runs on the driver thread, while GTK widgets may be touched on the main thread
    // only; the search is therefore posted there and waited for.
    app.run_on_main_wait(
        [&] {
            app.window("main")->with_native([&](GtkWindow* native) {
                for (const char* label : {"_Settings", "_Edit", "Select _All", "_Quit"})
                    if (find_item(GTK_WIDGET(native), label)) seen += std::string(label) + " ";
            });
        },
        e2e::kPatience);
    checks.record("the page's application menu replaces the shell's", seen == "_Edit Select _All _Quit ", seen);
}

// Looks at the menu bar first and clicks afterwards, all in one step on the main thread. The page
// has set "Wrap" to checked before this phase, and it waits for both clicks once resume lets it go
// on.
void check_menus(ws::App& app, Checks& checks) {
    std::string seen;
    app.run_on_main_wait(
        [&] {
            const auto window = app.window("main");
            window->with_native([&](GtkWindow* native) {
                GtkMenuItem* open = find_item(GTK_WIDGET(native), "_Open File");
                GtkMenuItem* wrap = find_item(GTK_WIDGET(native), "Wrap");
                const bool file = find_item(GTK_WIDGET(native), "_File") != nullptr;
                const bool shell_menu = find_item(GTK_WIDGET(native), "_Settings") != nullptr;
                // Read before the activation below, which toggles the item: it is true here, and
                // the page then expects isChecked to give false.
                const bool checked = wrap && GTK_IS_CHECK_MENU_ITEM(wrap) &&
                                     gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(wrap));
                // A part that is missing leaves a gap in the text, so the detail of a failed check
                // tells which one. With everything in place it reads "File Open Wrap(checked) ",
                // and a shell menu still present would add "shell-menu".
                seen = std::string(file ? "File " : "") + (open ? "Open " : "") + (checked ? "Wrap(checked) " : "") +
                       (shell_menu ? "shell-menu" : "");
                // "Open" goes before "Wrap" because the page compares its list of actions with
                // "page-open,wrap".
                if (open) gtk_menu_item_activate(open);
                if (wrap) gtk_menu_item_activate(wrap);
            });
        },
        e2e::kPatience);
    checks.record("the window menu bar shows the page's menu", seen == "File Open Wrap(checked) ", seen);
}

// The popup may appear some time after the page asked for it, so each try posts a new search to
// the main thread. The try that finds the item also clicks it and ends the polling, so the action
// runs once.
void click_popup(ws::App& app, Checks& checks) {
    bool shown = false;
    wait_until([&] {
        app.run_on_main_wait(
            [&] {
                if (GtkMenuItem* open = find_popup_item("_Open File")) {
                    shown = true;
                    gtk_menu_item_activate(open);
                    // Activating an item only emits its signal and leaves the menu open. The
                    // item's parent is the menu itself, which is closed here so that it does not
                    // hold on to the pointer that the later drag needs.
                    gtk_menu_shell_deactivate(GTK_MENU_SHELL(gtk_widget_get_parent(GTK_WIDGET(open))));
                }
            },
            e2e::kPatience);
        return shown;
    });
    checks.record("the popup is shown", shown);
}

// Polls the file the watcher writes, one JSON record to a line. The service name found there goes
// out through the pointer, as the driver later checks that this name has left the bus.
void check_tray(const fs::path& record, Checks& checks, std::string* service) {
    // True when at least one record passes the test; records that do not match are no failure,
    // since the watcher may write several along the way.
    const auto has = [&](const std::function<bool(const Json&)>& test) {
        for (const auto& line : json_lines(record))
            if (test(line)) return true;
        return false;
    };
    const bool created = wait_until([&] {
        return has([&](const Json& r) {
            // Stored from the registration record before the other fields are compared, so the
            // name is known even when one of them differs.
            if (r.value("why", "") != "registered") return false;
            *service = r.value("service", "");
            // The page hands over pixels as RGBA and the record holds them as ARGB: (255,0,0,128)
            // becomes 128,255,0,0 and (0,255,0,255) becomes 255,0,255,0. Only these first two of
            // the 2 x 2 pixels are compared. In the menu, "&" has become "_", and the check state
            // is null for a plain item and 1 for a checked one.
            return r["id"] == "main-tray" && r["title"] == "Title one" && r["tooltip"] == "Tip one" &&
                   r["status"] == "Active" && r["icon"] == Json::parse(R"([[2,2,[128,255,0,0,255,0,255,0]]])") &&
                   r["menu"] == Json::parse(R"([["Tray _Action",null,true],["Tray Check",1,true]])");
        });
    });
    checks.record("the watcher read the item as created", created, read_all(record));
    const bool changed = wait_until([&] {
        return has([](const Json& r) {
            // All changes have to show in one and the same record, written after the registration.
            // "Passive" is what setVisible(false) leads to. The contains test passes over records
            // without a tooltip before the fields are indexed.
            return r.value("why", "") != "registered" && r.contains("tooltip") && r["tooltip"] == "Tip two" &&
                   r["title"] == "Title two" && r["status"] == "Passive" && r["menu"][0][0] == "Tray Renamed";
        });
    });
    checks.record("the watcher read every change", changed, read_all(record));
}

// Asks the bus daemon whether the name has an owner. The answer is also false when the bus cannot
// be reached or the call fails, for instance after its limit of 2000 ms.
bool name_on_bus(const std::string& name) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name.c_str()),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    gboolean has = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &has);
        g_variant_unref(reply);
    }
    // g_bus_get_sync hands out a reference to a connection shared within the process, so this
    // gives back one reference and does not close the connection for other users.
    g_object_unref(bus);
    return has;
}

// The drop events the page saw, as a JSON list of payloads.
Json page_drops(ws::App& app, Checks& checks, const std::string& name) {
    // The step name makes a round trip: it goes out as the event's detail, and the page reports
    // its events under that same name, which wait_for waits for. The page empties its list as it
    // answers, so the second drag starts from nothing. The name is put between quotes by hand and
    // must need no JSON escapes.
    const std::string step = "drops-" + name;
    app.webview("main")->emit_page_event("e2e-drops", "\"" + step + "\"");
    checks.wait_for(step);
    // Parsing without exceptions turns a missing or broken answer into a discarded value; the
    // callers test is_array before they look inside.
    return Json::parse(checks.detail(step), nullptr, false);
}

// Builds one xdotool command line. The press is at (100, 100), the middle of the source window,
// and the short moves to 110 and 130 come first because a toolkit starts a drag only after the
// pointer has moved some way. With kWindowX at 300 the target is (500, 150), then (510, 160), so
// the page sees motion over itself.
std::string xdotool_drag(bool drop) {
    const int target_x = kWindowX + 200, target_y = 150;
    std::string moves = "xdotool mousemove 100 100 mousedown 1 sleep 0.2 mousemove 110 110 sleep 0.2 mousemove 130 130 "
                        "sleep 0.2 mousemove " + std::to_string(target_x) + " " + std::to_string(target_y) +
                        " sleep 0.5 mousemove " + std::to_string(target_x + 10) + " " + std::to_string(target_y + 10) +
                        " sleep 0.5 ";
    // Going back to the source with the button still down makes the drag leave the page before the
    // release.
    if (!drop) moves += "mousemove 100 100 sleep 0.5 ";
    return moves + "mouseup 1 sleep 0.5";
}

void check_drops(ws::App& app, Checks& checks, const fs::path& scripts, const fs::path& root) {
    // The space in the name makes the check cover path encoding: the page must get the plain path,
    // not the escaped form of a file URI.
    const fs::path file = root / "dropped file.txt";
    std::ofstream(file) << "dropped";
    const fs::path ready = root / "source.out";
    // Lives until the function returns, because both drags start from its window; its destructor
    // then ends the program.
    Child source({"/usr/bin/python3", (scripts / "drag_source.py").string(), file.string()}, ready);
    wait_until([&] { return read_all(ready).find("ready") != std::string::npos; });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    // system returns only when the whole chain has run, including the half second after the
    // release, so the events are asked for after the drop.
    std::system(xdotool_drag(true).c_str());
    const Json dropped = page_drops(app, checks, "dropped");
    const Json paths = Json::array({file.string()});
    // is_array and the size come first, since front and back of an empty list are undefined. Only
    // the first and last events are fixed; what lies between them is left open. The check on x
    // shows that a position came with the drop.
    const bool shape = dropped.is_array() && dropped.size() >= 2 && dropped.front()["type"] == "enter" &&
                       dropped.front()["paths"] == paths && dropped.back()["type"] == "drop" &&
                       dropped.back()["paths"] == paths && dropped.back()["position"]["x"].get<int>() > 0;
    // A drop must end the drag without a "leave" event anywhere in the list, and the test on the
    // last event alone would not notice one in the middle.
    bool leave = false;
    for (const auto& e : dropped) leave = leave || e["type"] == "leave";
    checks.record("a dragged file is reported entering and dropped, with its path", shape && !leave, dropped.dump());
    // A web view that handled the drop by itself could open the file in place of the page, which
    // would show in the URL.
    checks.record("the page stays after the drop", app.webview("main")->url() == "app://localhost/index.html",
                  app.webview("main")->url());

    std::system(xdotool_drag(false).c_str());
    const Json left = page_drops(app, checks, "left");
    const bool left_shape = left.is_array() && left.size() >= 2 && left.front()["type"] == "enter" &&
                            left.back()["type"] == "leave";
    checks.record("a drag that goes away again is reported leaving", left_shape, left.dump());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: modules-e2e SCRIPT_FOLDER\n");
        return 2;
    }
    const fs::path scripts = argv[1];
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char temp_template[] = "/tmp/tamrik-modules-e2e-XXXXXX";
    const fs::path root = ::mkdtemp(temp_template);
    const fs::path watcher_record = root / "watcher.jsonl";

    Checks checks;
    Phases phases;
    // The menu handler fills it and the driver reads it through run_on_main_wait, so both sides
    // use it on one thread and it needs no lock.
    std::vector<std::string> shell_menu_ids;  // main thread
    ws::Builder builder;
    builder.register_uri_scheme("app", e2e::serve({{"/index.html", modules_e2e::pages::kIndex}}))
        .on_menu_event([&](ws::App&, const std::string& id) { shell_menu_ids.push_back(id); })
        .invoke_handler([&](ws::Invoke& call) {
            const Json r = Json::parse(std::get<std::string>(call.payload), nullptr, false);
            // The check is recorded before the reply is resolved. The page awaits each report, so
            // its checks arrive one by one and in order.
            if (call.cmd == "report") checks.record(r.at("name"), r.at("ok"), r.at("detail"));
            else if (call.cmd == "phase-done") phases.done(r.at("name"));
            else return false;
            call.reply.resolve("null");
            return true;
        })
        .setup([](ws::App& app) -> std::optional<std::string> {
            // The shell's own menu, which the page's window menu replaces in its window.
            app.set_menu({ws::MenuItem::submenu("_Settings", {ws::MenuItem::action("gemini_config", "Gemini")})});
            ws::WindowOptions options;
            options.label = "main";
            options.url = "app://localhost/index.html";
            options.width = 400;
            options.height = 300;
            std::string error;
            const auto window = app.create_window(std::move(options), &error);
            if (!window) return error;
            // The source window takes the left 200 pixels of the screen, so the page is moved
            // clear of it; overlapping windows would send the drag to the wrong one.
            window->with_native([](GtkWindow* native) { gtk_window_move(native, kWindowX, 0); });
            return std::nullopt;
        });

    const auto app = e2e::build_with_built_in_config(builder);
    if (!app) return 1;
    // The event settles the promise that the page's handOver waits on, so each phase needs one
    // call, made after the harness has finished its part.
    const auto resume = [&] { app->webview("main")->emit_page_event("e2e-next", {}); };
    // The steps wait for the page and so cannot run on the main thread, which ws::run keeps busy
    // below. The waits follow the order in which the page hands over its phases. The watcher
    // belongs to this thread and is killed when the function ends.
    std::thread driver([&] {
        Child watcher({"/usr/bin/python3", (scripts / "sni_watcher.py").string(), watcher_record.string()});
        // The page asks for its tray icon only after the menu phases, by when the watcher is long up.
        wait_until([&] { return read_all(watcher_record).find("watching") != std::string::npos; });
        if (phases.wait("app-menu")) {
            check_app_menu(*app, checks);
            resume();
        }
        if (phases.wait("menu-bar")) {
            check_menus(*app, checks);
            resume();
        }
        if (phases.wait("popup")) {
            click_popup(*app, checks);
            // Placed after the clicks in the menu bar and the popup, so an id that had reached the
            // shell's handler by mistake would be in the list by now.
            app->run_on_main_wait([&] {
                checks.record("page menu items never reach the shell's menu handler", shell_menu_ids.empty());
            }, e2e::kPatience);
            resume();
        }
        // Stays empty when the tray phase never came or no registration was read; the check below
        // then fails without asking the bus about an empty name.
        std::string service;
        if (phases.wait("tray")) {
            check_tray(watcher_record, checks, &service);
            resume();
        }
        if (phases.wait("tray-removed")) {
            checks.record("the removed tray icon left the bus",
                          !service.empty() && wait_until([&] { return !name_on_bus(service); }), service);
            resume();
        }
        if (phases.wait("drop-ready")) {
            check_drops(*app, checks, scripts, root);
            resume();
        }
        // The result is not used: with or without the page's last word the program has to exit, or
        // ws::run would not return.
        phases.wait("end");
        app->exit(0);
    });
    const int code = ws::run(app, [](ws::App&, const ws::RunEvent&) {});
    // The driver records checks until it ends, so it has to be joined before they are counted.
    driver.join();
    std::vector<std::string> expected = kExpected;
    const bool passed = checks.finish(expected) && code == 0;
    std::error_code ignored;
    // The error_code form does not throw, so a folder that cannot be removed leaves the result of
    // the run as it is.
    fs::remove_all(root, ignored);
    return passed ? 0 : 1;
}
