// The window shell's public face: an application builder, the running application, its windows and
// webviews found by label, menus, run events and page-load reports. Every method of App, Window and
// Webview may be called from any thread: off the main thread it posts itself to the main loop.
// GTK and WebKit types appear only behind the native accessors.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "window_shell/access.hpp"
#include "window_shell/invoke.hpp"
#include "window_shell/print.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace window_shell {

// ---- custom URI schemes -------------------------------------------------------------------------

struct UriRequest {
    std::string uri;            // the whole URI, e.g. "app://localhost/index.html"
    std::string path;           // the path part, e.g. "/index.html"
    std::string method;         // "GET" for everything WebKitGTK hands a scheme handler
    std::string webview_label;  // label of the requesting webview, empty when unknown
    // The document that asked, as the request names it: "Origin" and "Referer", none when not sent.
    std::optional<std::string> origin;
    std::optional<std::string> referer;
};

struct UriResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
    std::vector<std::uint8_t> body;
};

// Called on the main thread for every request of the scheme; answers synchronously.
using UriHandler = std::function<UriResponse(const UriRequest&)>;

// ---- run events and page loads ------------------------------------------------------------------

struct RunEvent {
    enum class Kind { Ready, ExitRequested, Exit };
    Kind kind = Kind::Ready;
    std::optional<int> code;  // ExitRequested: the code asked for, none when the last window closed
};

struct PageLoadEvent {
    enum class Kind { Started, Finished };
    Kind kind = Kind::Started;
    std::string url;
};

// ---- menus --------------------------------------------------------------------------------------

// A decoded icon (windows, menu items): width x height pixels, 4 bytes each (RGBA), rows without padding.
struct Icon {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

struct MenuItem {
    enum class Kind { Action, Separator, Cut, Copy, Paste, SelectAll, Undo, Redo, Submenu };
    Kind kind = Kind::Action;
    std::string id;           // reported by menu events (Action items)
    std::string label;        // mnemonic with "_" allowed
    std::string accelerator;  // GTK accelerator text such as "<Control>q"; empty for none
    std::vector<MenuItem> children;  // Submenu only
    bool enabled = true;
    std::optional<bool> checked;  // Action items: a check item showing this state when set
    std::optional<Icon> icon;     // Action items: shown before the label
    // Action items: when set, an activation calls this with the label of the window whose menu holds the
    // item (empty when none does) instead of the application's menu handler. Main thread.
    std::function<void(const std::string& window_label)> on_activate;

    static MenuItem action(std::string id, std::string label, std::string accelerator = {});
    static MenuItem separator();
    static MenuItem standard(Kind kind);  // Cut, Copy, Paste, SelectAll, Undo, Redo with their usual labels and keys
    static MenuItem submenu(std::string label, std::vector<MenuItem> children);
};

class App;
class Window;
class Webview;

using PageLoadHandler = std::function<void(Webview&, const PageLoadEvent&)>;
// Called on the main thread when the page asks for a new window (a link with a target, window.open),
// with the requested URL. The window shell never opens the new window.
using NewWindowHandler = std::function<void(Webview&, const std::string& url)>;

struct WindowOptions {
    std::string label;
    std::string url;
    std::string title;
    int width = 800;   // inner size
    int height = 600;
    bool resizable = true;
    bool visible = true;
    std::optional<Icon> icon;        // none for the default icon
    PageLoadHandler on_page_load;    // started and finished reports of the webview's top-level loads
    // Documents rendered off screen: a window that takes no keyboard focus when created, stays out of
    // the taskbar and the pager, and whose page runs no scripts.
    bool takes_focus = true;
    bool in_taskbar = true;
    bool scripts = true;
    NewWindowHandler on_new_window;  // none: requests for new windows are dropped
    // For pages from elsewhere: a web context of the webview's own (ephemeral), without the bridge, the
    // page scripts, the script message handler or the registered URI schemes.
    bool remote_content = false;
};

// ---- windows and webviews -----------------------------------------------------------------------

class Webview {
public:
    virtual ~Webview() = default;
    virtual const std::string& label() const = 0;
    virtual std::string url() const = 0;             // current top-level URL
    // The address of the document of the program's own content now shown, as that document told it at
    // its start; empty while the view shows any other document (a remote page, WebKit's error page) or one
    // that has not started yet. Unlike url(), never the address of a document that is not the one shown.
    // Main thread.
    virtual std::string own_document_url() const = 0;
    // Runs the script (a function body) in the top-level document, in a script world of the shell's own
    // that the page can neither see nor alter; result ignored. In a webview of the program's own content
    // it runs only while a document of that content is shown: any other document gets nothing.
    virtual void eval(std::string script) = 0;
    // Dispatches the CustomEvent `name` on the page's window, its detail the value of the JSON text
    // (null when empty), only when the document shown is one of the program's own content.
    virtual void emit_page_event(std::string name, std::string detail_json) = 0;
    virtual void reload() = 0;
    virtual void navigate(std::string url) = 0;
    virtual const std::string& window_label() const = 0;  // the window that holds the webview
    virtual void set_visible(bool visible) = 0;          // the webview itself, not its window
    virtual void focus() = 0;                            // gives it the keyboard focus
    // Position and size in logical pixels inside the window's content area; an error text when the
    // webview cannot take bounds of its own.
    virtual std::optional<std::string> set_bounds(double x, double y, double width, double height) = 0;
    // Closes the webview alone; an error text when it cannot be closed apart from its window.
    virtual std::optional<std::string> close() = 0;
    // Runs fn with the native webview on the main thread (posted when called off it). False when the
    // webview is gone.
    virtual bool with_native(std::function<void(WebKitWebView*)> fn) = 0;
    // Prints the loaded page without a dialog, on the main thread (posted when called off it). An error
    // text when the webview is gone.
    virtual std::optional<std::string> print(PrintPageSetup setup, PrintSettings settings,
                                             PrintReportHandler on_report) = 0;
    // Shows the print dialog for the loaded page from an idle callback of the main loop, over the window
    // of that label when it exists; when the user chooses to print, the job starts. An error text when the
    // webview is gone.
    virtual std::optional<std::string> print_with_dialog(PrintPageSetup setup, std::string parent_window_label,
                                                         PrintDialogHandler on_answer, PrintReportHandler on_report) = 0;
};

class Window {
public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;
    virtual void set_title(std::string title) = 0;
    virtual std::string title() const = 0;
    virtual void minimize() = 0;
    virtual void maximize() = 0;
    virtual void unmaximize() = 0;
    virtual void set_keep_above(bool above) = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void close() = 0;
    // Destroys the window at once, without a close request to anyone (posted when called off the main
    // thread).
    virtual void destroy() = 0;
    virtual std::pair<int, int> inner_size() const = 0;
    virtual std::shared_ptr<Webview> webview() const = 0;
    virtual bool with_native(std::function<void(GtkWindow*)> fn) = 0;
};

// ---- the application ----------------------------------------------------------------------------

// The folder of the running executable (the target of /proc/self/exe); none, with *error set, when the
// system cannot tell it.
std::optional<std::string> executable_folder(std::string* error);

class App : public std::enable_shared_from_this<App> {
public:
    virtual ~App() = default;

    // The application's resource folder, where files shipped beside the program live: on Linux the
    // executable's own folder. None, with *error set, when it cannot be determined.
    virtual std::optional<std::string> resource_dir(std::string* error) const { return executable_folder(error); }

    virtual std::shared_ptr<Window> window(const std::string& label) const = 0;
    virtual std::shared_ptr<Webview> webview(const std::string& label) const = 0;

    // Creates a window with its webview; on the main thread (waits for it when called off it).
    // Gives the window, or an error text.
    virtual std::shared_ptr<Window> create_window(WindowOptions options, std::string* error) = 0;

    virtual void set_menu(std::vector<MenuItem> menu) = 0;  // the menu bar of every window

    // Asks the event loop to end with the code; the run events follow on the main thread.
    virtual void exit(int code) = 0;

    // Runs fn on the main thread: at once when called there, else posted in FIFO order.
    virtual void run_on_main(std::function<void()> fn) = 0;
    // Runs fn on the main thread and waits at most `deadline`; false when it did not finish in time (fn may
    // still run later) or the loop is gone. What fn throws is thrown again here; on the main thread fn runs at once.
    virtual bool run_on_main_wait(std::function<void()> fn, std::chrono::milliseconds deadline) = 0;

    // Shared state registered with the builder, by type; null when none was registered.
    template <typename T>
    std::shared_ptr<T> state() const {
        auto it = states_.find(std::type_index(typeid(T)));
        return it == states_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }

protected:
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

// ---- the builder --------------------------------------------------------------------------------

// What the application is; the built-in configuration fills it.
struct Context {
    std::string identifier;    // reverse-domain application id
    std::string product_name;
    std::string version;
    std::vector<std::string> init_scripts;  // page API scripts run after the bridge in every top-level frame
    // Who may call the window shell's own module commands ("plugin:<module>|<command>").
    AccessTable access;
    // Shown by every window not given an icon of its own; 4 bytes a pixel (RGBA), rows top to bottom.
    struct Icon {
        int width = 0;
        int height = 0;
        std::span<const std::uint8_t> rgba;
    } default_window_icon;
};

using SetupHook = std::function<std::optional<std::string>(App&)>;  // an error text is fatal
using MenuHandler = std::function<void(App&, const std::string& id)>;
// Takes the call when it returns true (it may move the Invoke out); on false the window shell rejects
// the call with "Command {cmd} not found".
using InvokeHandler = std::function<bool(Invoke&)>;
using RunEventHandler = std::function<void(App&, const RunEvent&)>;

class Builder {
public:
    Builder();
    ~Builder();
    Builder(Builder&&) noexcept;

    Builder& register_uri_scheme(std::string scheme, UriHandler handler);
    Builder& setup(SetupHook hook);
    Builder& on_menu_event(MenuHandler handler);
    Builder& invoke_handler(InvokeHandler handler);

    template <typename T>
    Builder& manage(std::shared_ptr<T> state) {
        return manage_erased(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(state)));
    }

    // Initialises GTK on the calling thread (it becomes the main thread). Null with *error set on failure.
    std::shared_ptr<App> build(Context context, std::string* error);

    struct Impl;

private:
    Builder& manage_erased(std::type_index type, std::shared_ptr<void> state);
    std::unique_ptr<Impl> impl_;
};

// Runs the event loop on the calling thread until the application exits; gives the exit code.
int run(const std::shared_ptr<App>& app, RunEventHandler on_run_event);

}  // namespace window_shell
