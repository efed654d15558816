// A top-level window: a vertical box with the menu bar above the webview.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gobject_ptr.hpp"
#include "window_shell/app.hpp"

namespace window_shell {

class AppImpl;
class MainQueue;
class WebviewImpl;

class WindowImpl final : public Window, public std::enable_shared_from_this<WindowImpl> {
    struct Key {};  // only create() constructs, yet make_shared needs a public constructor

public:
    WindowImpl(Key, AppImpl& app, const WindowOptions& options);
    // On the main thread. Null with *error set when the window cannot be made.
    static std::shared_ptr<WindowImpl> create(AppImpl& app, WindowOptions options, std::string* error);
    ~WindowImpl() override;

    const std::string& label() const override { return label_; }
    void set_title(std::string title) override;
    std::string title() const override;
    void minimize() override;
    void maximize() override;
    void unmaximize() override;
    void set_keep_above(bool above) override;
    void show() override;
    void hide() override;
    void close() override;
    void destroy() override;
    std::pair<int, int> inner_size() const override;
    std::shared_ptr<Webview> webview() const override;
    bool with_native(std::function<void(GtkWindow*)> fn) override;

    // ---- main thread ----
    std::shared_ptr<WebviewImpl> webview_impl() const { return webview_; }
    // The application's menu, shown unless the window has a menu of its own.
    void set_menu(const std::vector<MenuItem>& menu);
    // A menu of this window only; none goes back to the application's menu.
    void set_own_menu(std::optional<std::vector<MenuItem>> menu);
    GtkWindow* gtk_window() const { return window_ ? GTK_WINDOW(window_.get()) : nullptr; }

private:
    // Runs step on the main thread with the GTK window while it exists.
    void on_main(std::function<void(GtkWindow*)> step);
    void teardown();
    void show_menu(const std::vector<MenuItem>& menu);

    static void on_destroy(GtkWidget*, gpointer self);
    static void on_menu_item(GtkMenuItem* item, gpointer self);

    const std::string label_;
    AppImpl& app_;
    const std::weak_ptr<MainQueue> queue_;

    GObjectPtr<GtkWidget> window_;
    GObjectPtr<GtkAccelGroup> accelerators_;
    GtkWidget* box_ = nullptr;       // owned by the window
    GtkWidget* menu_bar_ = nullptr;  // owned by the box
    std::optional<std::vector<MenuItem>> own_menu_;
    std::shared_ptr<WebviewImpl> webview_;
    SignalConnection destroy_signal_;

    mutable std::mutex mutex_;  // guards the fields below
    bool gone_ = false;
    std::string title_;
    std::pair<int, int> size_;
};

}  // namespace window_shell
