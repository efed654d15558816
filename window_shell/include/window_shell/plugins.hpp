// The desktop plug-ins of the window shell: native dialogs, the clipboard, desktop notifications, the
// desktop's launcher and system-wide shortcuts. Each is an interface registered with the builder as shared
// state of its own type (`builder.manage(window_shell::dialog_plugin())`) and found with
// `app.state<window_shell::DialogPlugin>()`; the GTK/X11 implementations come from desktop_plugins.hpp.
// Methods may be called from any thread; those that need the main thread post through the App given.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "window_shell/hotkey.hpp"

namespace window_shell {

class App;

// ---- dialogs ------------------------------------------------------------------------------------

struct MessageBox {
    enum class Kind { Info, Warning, Error };
    std::string title;
    std::string message;
    Kind kind = Kind::Info;
    bool with_cancel = false;  // OK and Cancel, else OK alone
};

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot
};

struct FileChooser {
    enum class Mode { Folder, OpenFile, OpenFiles, Save };
    Mode mode = Mode::OpenFile;
    std::string suggested_name;  // Save only
    std::vector<FileFilter> filters;
};

class DialogPlugin {
public:
    virtual ~DialogPlugin() = default;
    // Opens the box on the main thread and returns at once; `done` runs once, on the main thread, with
    // true when OK was chosen. Nothing waits for the box in the meantime.
    virtual void show_message_box(App& app, MessageBox box, std::function<void(bool ok)> done) = 0;
    // Opens the chooser on the main thread and returns at once; `done` runs once with the chosen paths as
    // the system's bytes (empty when cancelled). When the chooser can never answer (the application ends
    // first), `done` is dropped without being called.
    virtual void show_file_chooser(App& app, FileChooser chooser,
                                   std::function<void(std::vector<std::string> paths)> done) = 0;
};

// ---- clipboard ----------------------------------------------------------------------------------

class ClipboardPlugin {
public:
    virtual ~ClipboardPlugin() = default;
    // The desktop clipboard's text (not the primary selection); none when it holds no text or cannot be
    // read. Blocks the calling thread until the main thread has the answer.
    virtual std::optional<std::string> read_text(App& app) = 0;
    // Replaces the clipboard's contents with the text; an error text when that could not be done.
    virtual std::optional<std::string> write_text(App& app, const std::string& text) = 0;
};

// ---- notifications ------------------------------------------------------------------------------

struct Notification {
    std::string title;
    std::optional<std::string> body;
};

class NotificationPlugin {
public:
    virtual ~NotificationPlugin() = default;
    // Hands the notification to the desktop's notification service in the background; never waits.
    virtual void notify(App& app, Notification notification) = 0;
};

// ---- the desktop's launcher ---------------------------------------------------------------------

class OpenerPlugin {
public:
    virtual ~OpenerPlugin() = default;
    // Starts the desktop's default handler for a URL or a path, detached; an error text when no launcher
    // could be started.
    virtual std::optional<std::string> open(const std::string& target) = 0;
};

// ---- system-wide shortcuts ----------------------------------------------------------------------

class GlobalShortcutPlugin {
public:
    enum class State { Pressed, Released };
    using Handler = std::function<void(State)>;

    virtual ~GlobalShortcutPlugin() = default;
    // Connects to the desktop; an error text when shortcuts cannot be had. Called once, on the main thread.
    virtual std::optional<std::string> start(App& app) = 0;
    virtual bool running() const = 0;
    virtual bool is_registered(const Hotkey& hotkey) const = 0;
    // Grabs the combination from the desktop on the main thread (the caller waits) and keeps its handler,
    // which runs on the main thread for every press and every release. An error text when refused.
    virtual std::optional<std::string> register_hotkey(App& app, const Hotkey& hotkey, Handler handler) = 0;
    virtual std::optional<std::string> unregister(App& app, const Hotkey& hotkey) = 0;
    virtual std::optional<std::string> unregister_all(App& app) = 0;
};

}  // namespace window_shell
