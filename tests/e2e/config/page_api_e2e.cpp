// The page API and the access rules in real windows: the built-in configuration's context, the window
// shell's own module commands, the URL opener with a stand-in desktop handler, a remote page on loopback.
// Exit status 0 when every check passed. Run under xvfb-run and dbus-run-session.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "../window_shell/e2e_support.hpp"
#include "built_in_app.hpp"
#include "config/built_in_config.hpp"
#include "pages.hpp"
#include "window_shell/access.hpp"

namespace {

namespace ws = window_shell;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using e2e::Checks;
using e2e::Signal;

// The search resumes behind the inserted text, so a replacement that itself contains the searched
// text is not replaced again. The searched text must not be empty, because an empty one matches
// everywhere.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Every key of the modules the page gets nothing of, and the opener's open_path.
std::string refused_keys_json() {
    Json keys = Json::array();
    for (const auto& [key, manifest] : tamrik::built_in_config::built_in_manifests()) {
        if (key != "clipboard-manager" && key != "dialog" && key != "notification" && key != "global-shortcut")
            continue;
        for (const auto& [id, permission] : manifest.permissions)
            for (const auto& command : permission.commands_allow) {
                const auto k = ws::command_key(key, command);
                // Several permissions of one module may allow the same command, so a key is added
                // only if it is not in the list yet.
                if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
            }
    }
    // The opener is left out of the loop because the page is granted part of it: open_url is
    // expected to work for https. Only this one key is added by hand.
    keys.push_back("plugin:opener|open_path");
    return keys.dump();
}

std::string page(const char* html) { return replaced(html, "@PRELUDE@", config_e2e::pages::kPrelude); }

// A stand-in desktop handler for http(s) URLs in a private XDG tree: it writes each URL it is given
// to a file. Set before GTK starts, so GIO reads these folders.
fs::path install_url_recorder(const fs::path& root) {
    // GIO looks for desktop entries in the "applications" folder below XDG_DATA_HOME, which is set
    // to this data folder further down.
    const fs::path apps = root / "data" / "applications";
    fs::create_directories(apps);
    fs::create_directories(root / "config");
    const fs::path record = root / "opened.txt";
    const fs::path script = root / "record-url.sh";
    // Appending keeps the earlier URLs, one to a line, and wait_for_file_line relies on that
    // closing newline. The temporary stream is closed at the end of the statement, so the script
    // is complete before anything can start it.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record.string() << "'\n";
    // The desktop entry runs the script directly, so it needs the execute permission that a newly
    // written file lacks.
    fs::permissions(script, fs::perms::owner_all);
    std::ofstream(apps / "tamrik-url-recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=URL recorder\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n";
    // Makes the recorder the default for both schemes, so that an opened URL goes to it and not to
    // a browser installed on the machine.
    std::ofstream(root / "config" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/http=tamrik-url-recorder.desktop\n"
        << "x-scheme-handler/https=tamrik-url-recorder.desktop\n";
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    // System folders stay after ours: WebKit's helper processes need the GSettings schemas there.
    setenv("XDG_DATA_DIRS", ((root / "data").string() + ":/usr/local/share:/usr/share").c_str(), 1);
    // Unlike the data folders, the configuration folders leave the system's out, so a system-wide
    // default handler cannot take the place of the recorder.
    setenv("XDG_CONFIG_DIRS", (root / "config").c_str(), 1);
    return record;
}

// A file that does not exist yet reads as empty text, so callers can poll for the record before
// the handler has run for the first time.
std::string read_all(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Serves one fixed page to every request on 127.0.0.1; the port is chosen by the system.
class LoopbackPage {
public:
    // The port is left at zero for the system to fill in and read back with getsockname, since
    // url() needs the real number. The thread starts last, when the socket is listening and the
    // port is known.
    explicit LoopbackPage(std::string html) : html_(std::move(html)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 8);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // The serving thread usually sits in accept; shutting the listening socket down makes that
    // call return with an error, which ends serve and lets the join finish.
    ~LoopbackPage() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/remote.html"; }
    // The decoded query of the first request for /result, waiting for it at most `deadline`.
    std::optional<std::string> result(std::chrono::milliseconds deadline) {
        std::unique_lock lock(mutex_);
        // The condition is tested before waiting and after each wake-up, so a result that came
        // before this call is returned at once and a spurious wake-up does not end the wait.
        if (!arrived_.wait_for(lock, deadline, [&] { return result_.has_value(); })) return std::nullopt;
        return result_;
    }

private:
    // Handles one connection at a time and looks at the request only to find a result. The answer
    // is the same page for every path, /result included. MSG_NOSIGNAL keeps a client that has
    // already gone from ending the process with SIGPIPE.
    void serve() {
        while (!stop_) {
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) return;
            char buffer[4096];
            const auto got = ::recv(client, buffer, sizeof buffer, 0);
            // A closed or failed connection gives an empty request, which note_request ignores.
            note_request(std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0));
            const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                                         std::to_string(html_.size()) + "\r\nConnection: close\r\n\r\n" + html_;
            (void)::send(client, response.data(), response.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    }
    void note_request(const std::string& request) {
        constexpr std::string_view kResult = "GET /result?";
        if (request.rfind(kResult, 0) != 0) return;
        // The query ends at the blank before the protocol version. For "GET /result?%7B%7D
        // HTTP/1.1" the prefix is 12 characters long and the blank is at 18, so the 6 characters
        // "%7B%7D" are taken and decoded to "{}".
        const std::string query = request.substr(kResult.size(), request.find(' ', kResult.size()) - kResult.size());
        std::string decoded;
        for (std::size_t i = 0; i < query.size(); ++i) {
            // A "%" without two characters after it is kept as it stands. A "+" is also kept and
            // does not become a blank, so the page has to send blanks percent-encoded.
            if (query[i] == '%' && i + 2 < query.size()) {
                decoded.push_back(static_cast<char>(std::stoi(query.substr(i + 1, 2), nullptr, 16)));
                i += 2;
            } else {
                decoded.push_back(query[i]);
            }
        }
        const std::lock_guard lock(mutex_);
        // The first result wins; a repeated request cannot change what result() has returned or
        // will return.
        if (!result_) result_ = std::move(decoded);
        arrived_.notify_all();
    }
    std::string html_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::optional<std::string> result_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The names checked at the end of main. Those the driver thread records must match these texts
// word for word, and so must the names the pages report. "second window" is absent because it is
// recorded only when that window cannot be created.
const std::vector<std::string> kExpected = {
    "api object with its 17 members before the first page script",
    "plug-in members are read-only",
    "no api object inside a frame",
    "window title allowed from the main page",
    "window title through the window member",
    "set_title refused naming the key, title unchanged",
    "app name is the product name, not the bundle title",
    "app version is the product version, not the bundle version",
    "every plug-in key outside the grant is refused",
    "open_url with an https URL is served",
    "open_url with a file URL is refused by the scope",
    "Notification permission starts as default",
    "path functions answer",
    "image resources hold their pixels until closed",
    "an emitted event reaches its listener",
    "tray without a status-notifier tray is a clear error",
    "macOS-only menu commands succeed and do nothing",
    "window title refused from another window label",
    "the current window of the page API is the page own window",
    "alert returns at once",
    "alert shows a native message dialog",
    "confirm returns a promise",
    "confirm shows a native confirmation dialog",
    "confirm resolves with the answer of the native dialog",
    "remote page gets neither the api object nor the bridge",
    "window title refused from a remote page in the main window",
    "the desktop handler received the https URL",
    "a target=_blank link click went to the desktop handler",
    "the file URL never reached the desktop handler",
};

// Finds the open message dialog whose text holds the marker and answers it; false when none appears.
bool answer_dialog(ws::App& app, const std::string& marker, GtkResponseType response) {
    // Called from the driver thread, while GTK may be used only on the main thread, so each look
    // at the windows is handed over there. The dialog may not be open yet, hence the repeated
    // tries until the patience runs out.
    const auto until = std::chrono::steady_clock::now() + e2e::kPatience;
    while (std::chrono::steady_clock::now() < until) {
        bool answered = false;
        app.run_on_main_wait(
            [&] {
                GList* windows = gtk_window_list_toplevels();
                for (GList* w = windows; w && !answered; w = w->next) {
                    if (!GTK_IS_MESSAGE_DIALOG(w->data)) continue;
                    gchar* text = nullptr;
                    // The property comes back as a copy that must be freed, or stays null when
                    // there is no text; g_free accepts both.
                    g_object_get(w->data, "text", &text, nullptr);
                    // The marker ties the answer to the dialog the page opened, so that an alert
                    // is not taken for the confirmation or the other way round.
                    if (text && std::string(text).find(marker) != std::string::npos) {
                        gtk_dialog_response(GTK_DIALOG(w->data), response);
                        answered = true;
                    }
                    g_free(text);
                }
                // Frees only the list; the windows in it still belong to GTK.
                g_list_free(windows);
            },
            e2e::kPatience);
        if (answered) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

bool wait_for_file_line(const fs::path& path, const std::string& line) {
    const auto until = std::chrono::steady_clock::now() + e2e::kPatience;
    while (std::chrono::steady_clock::now() < until) {
        // Searching with the newline waits until the handler has finished the line, so a
        // half-written URL does not count.
        if (read_all(path).find(line + "\n") != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

}  // namespace

// The main thread runs the window shell's loop while a driver thread waits for the pages to end
// their phases, does what a page cannot do itself and finally asks the app to exit. Both sides
// record into the same checks, which are judged only after the driver has been joined.
int main() {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a string literal.
    char temp_template[] = "/tmp/tamrik-config-e2e-XXXXXX";
    const fs::path root = ::mkdtemp(temp_template);
    // Has to come before the builder and anything else that may start GTK, since it works through
    // environment variables.
    const fs::path recorded = install_url_recorder(root);

    Checks checks;
    Signal phase[3];
    // Phases carry no number of their own: the first "phase-done" to arrive raises phase[0], the
    // next phase[1]. The pages must therefore finish in the order the driver waits for them.
    std::atomic<int> phase_index{0};
    LoopbackPage remote(page(config_e2e::pages::kRemote));

    ws::Builder builder;
    builder
        .register_uri_scheme("app", e2e::serve({{"/index.html", replaced(page(config_e2e::pages::kIndex), "@KEYS@",
                                                                          refused_keys_json())},
                                                {"/frame.html", config_e2e::pages::kFrame},
                                                {"/other.html", page(config_e2e::pages::kOther)}}))
        .invoke_handler([&](ws::Invoke& call) {
            if (call.cmd == "report") {
                const Json r = Json::parse(std::get<std::string>(call.payload));
                checks.record(r.at("name").get<std::string>(), r.at("ok").get<bool>(), r.at("detail").get<std::string>());
            } else if (call.cmd == "phase-done") {
                const int i = phase_index++;
                // A report beyond the third raises nothing, which keeps the index inside the
                // array, but it is still answered below.
                if (i < 3) phase[i].raise();
            } else {
                // A command that is not one of the test's own is left unanswered here, and false
                // tells the caller so.
                return false;
            }
            // Neither command has a result to give, so the page gets JSON null for both.
            call.reply.resolve("null");
            return true;
        })
        .setup([](ws::App& app) -> std::optional<std::string> {
            ws::WindowOptions options;
            options.label = "main";
            options.url = "app://localhost/index.html";
            options.title = "Bundle Title 9.9.9";  // what a bundle would set; the app queries must not see it
            std::string error;
            if (!app.create_window(std::move(options), &error)) return error;
            return std::nullopt;
        });

    const auto app = e2e::build_with_built_in_config(builder);
    // The driver has not been started yet, so returning here leaves no thread of it to join.
    if (!app) return 1;
    // The waits below block for seconds. On the main thread they would stop the loop that has to
    // load the pages and show the dialogs the driver is waiting for.
    std::thread driver([&] {
        // A phase that never comes skips its own checks but not the rest, so the exit at the end
        // is still reached.
        if (phase[0].wait()) {
            checks.record("the desktop handler received the https URL",
                          wait_for_file_line(recorded, "https://example.com/opened?from=page"), read_all(recorded));
            checks.record("a target=_blank link click went to the desktop handler",
                          wait_for_file_line(recorded, "https://example.com/clicked-link"), read_all(recorded));
            // Asked only after the waits for the two https URLs, so the handler has had time to
            // record a file URL as well if one had been passed on.
            checks.record("the file URL never reached the desktop handler",
                          read_all(recorded).find("file:") == std::string::npos, read_all(recorded));
            ws::WindowOptions other;
            // The label is what sets this window apart from "main": its page is served from the
            // same app scheme, yet its title command is expected to be refused.
            other.label = "browser";
            other.url = "app://localhost/other.html";
            std::string failure;
            if (!app->create_window(std::move(other), &failure)) checks.record("second window", false, failure);
            // The alert is answered before the confirmation is looked for. The OK sent to the
            // confirmation is also the answer the page's promise should resolve with.
            checks.record("alert shows a native message dialog", answer_dialog(*app, "alert-text-5121", GTK_RESPONSE_OK));
            checks.record("confirm shows a native confirmation dialog",
                          answer_dialog(*app, "confirm-text-5121", GTK_RESPONSE_OK));
        }
        if (phase[1].wait()) {
            // The remote page is loaded into the main window on purpose: the label is then the
            // permitted one, and only the page's origin can be the reason for a refusal.
            if (auto webview = app->webview("main")) webview->navigate(remote.url());
            const auto result = remote.result(std::chrono::seconds(60));
            // Parsing without exceptions turns malformed text into a discarded value, and a
            // missing result becomes null. Neither is an object, so both checks below fail and no
            // exception escapes the thread.
            const Json found = result ? Json::parse(*result, nullptr, false) : Json();
            // A missing field reads as empty text, which is not "undefined", so the page must have
            // reported both values for this to pass.
            checks.record("remote page gets neither the api object nor the bridge",
                          found.is_object() && found.value("api", "") == "undefined" &&
                              found.value("internals", "") == "undefined",
                          result.value_or("no result"));
            // The default is "served", the very value that fails, so a report without a title
            // field cannot pass as a refusal.
            checks.record("window title refused from a remote page in the main window",
                          found.is_object() && found.value("title", "served") != "served",
                          result.value_or("no result"));
        }
        // Stands outside both phases so that ws::run returns even when a phase timed out;
        // otherwise the program would hang.
        app->exit(0);
    });
    const int code = ws::run(app, [](ws::App&, const ws::RunEvent&) {});
    // The driver may still be recording when the loop ends, and it uses locals of main by
    // reference, so it is joined before the checks are judged.
    driver.join();
    // finish comes first in the condition so that it runs whatever the exit code of the loop was.
    const bool passed = checks.finish(kExpected) && code == 0;
    std::error_code ignored;
    // The error-code form does not throw, so a folder that cannot be removed leaves the test's
    // result as it is.
    fs::remove_all(root, ignored);
    return passed ? 0 : 1;
}
