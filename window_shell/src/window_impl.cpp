/*
 * Builds a GTK window around one webview and carries calls from other threads to it. create()
 * assembles everything on the main thread; later most calls are wrapped in a step that on_main()
 * queues, and that step runs only if the GTK window still exists by then. Destruction goes through
 * GTK's destroy signal: on_destroy() runs teardown(), which marks the window gone and drops the
 * GTK objects, and then tells the app. The mutex covers gone_, title_ and size_, while the GTK
 * pointers and the menu state belong to the main thread.
 */
#include "window_impl.hpp"

#include <utility>

#include "app_impl.hpp"
#include "main_queue.hpp"
#include "menu_bar.hpp"
#include "remote_content.hpp"
#include "webview_impl.hpp"

namespace window_shell {

namespace {

// The longest inner_size() waits for the main thread before it falls back to the size given at
// creation.
constexpr std::chrono::milliseconds kQueryDeadline{5000};

void set_icon(GtkWindow* window, const std::optional<Icon>& icon) {
    // Four bytes per pixel without row padding: a 32 by 32 icon needs exactly 4096 bytes. Fewer
    // would let GTK read past the end. The casts come before the multiplication so that large
    // sizes do not overflow int.
    if (!icon || icon->width <= 0 || icon->height <= 0 ||
        icon->rgba.size() != static_cast<std::size_t>(icon->width) * static_cast<std::size_t>(icon->height) * 4)
        return;
    // g_bytes_new copies the pixels and the pixbuf takes its own reference to the copy, so neither
    // the icon nor this reference has to outlive the call.
    GBytes* bytes = g_bytes_new(icon->rgba.data(), icon->rgba.size());
    const auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(
        bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon->width, icon->height, icon->width * 4));
    g_bytes_unref(bytes);
    gtk_window_set_icon(window, pixbuf.get());
}

constexpr const char* kDocumentOpenedKey = "window-shell-document-opened";

// A document rendered off screen keeps the document it was opened with: one that refreshes itself
// (a meta refresh) would otherwise be printed between two of its loads, with nothing on its pages. The
// first navigation is the window's own opening; the state lives on the view, so the handler needs
// nothing that could go before it.
gboolean keep_opened_document(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                              gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    if (!g_object_get_data(G_OBJECT(view), kDocumentOpenedKey)) {
        g_object_set_data(G_OBJECT(view), kDocumentOpenedKey, GINT_TO_POINTER(1));
        return FALSE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    const char* shown = webkit_web_view_get_uri(view);
    // Only a navigation to the address already shown is stopped: a page at a.html that refreshes
    // to a.html stays as it is, while one to b.html is left to the other handlers.
    if (!shown || requested_uri(webkit_navigation_policy_decision_get_navigation_action(navigation)) != shown)
        return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

}  // namespace

WindowImpl::WindowImpl(Key, AppImpl& app, const WindowOptions& options)
    : label_(options.label),
      app_(app),
      queue_(app.queue()),
      title_(options.title),
      size_(options.width, options.height) {}

WindowImpl::~WindowImpl() = default;

std::shared_ptr<WindowImpl> WindowImpl::create(AppImpl& app, WindowOptions options, std::string* error) {
    if (options.label.empty()) {
        if (error) *error = "A window needs a label";
        return nullptr;
    }
    auto self = std::make_shared<WindowImpl>(Key{}, app, options);

    self->window_ = ref_sink(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    GtkWindow* window = GTK_WINDOW(self->window_.get());
    gtk_window_set_title(window, options.title.c_str());
    gtk_window_set_default_size(window, options.width, options.height);
    gtk_window_set_resizable(window, options.resizable);
    set_icon(window, options.icon);

    self->accelerators_ = GObjectPtr<GtkAccelGroup>::adopt(gtk_accel_group_new());
    gtk_window_add_accel_group(window, self->accelerators_.get());

    self->box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window), self->box_);

    // Only the two handlers are moved out of options; the fields read further down are still
    // intact.
    self->webview_ = WebviewImpl::create(
        app, options.label, options.label,
        {std::move(options.on_page_load), std::move(options.on_new_window), options.remote_content});
    // Packed from the end, so a menu bar packed from the start lands above it even when it is
    // rebuilt later.
    gtk_box_pack_end(GTK_BOX(self->box_), self->webview_->widget(), TRUE, TRUE, 0);
    self->set_menu(app.menu());

    self->destroy_signal_ = SignalConnection(
        window, g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), self.get()));

    if (!options.in_taskbar) {
        gtk_window_set_skip_taskbar_hint(window, TRUE);
        gtk_window_set_skip_pager_hint(window, TRUE);
    }
    // Has to come before navigate(): the handler counts the first navigation it sees as the
    // opening one, and scripts must be off before the document loads.
    if (!options.scripts) {
        auto* view = WEBKIT_WEB_VIEW(self->webview_->widget());
        webkit_settings_set_enable_javascript(webkit_web_view_get_settings(view), FALSE);
        g_signal_connect(view, "decide-policy", G_CALLBACK(keep_opened_document), nullptr);
    }

    // Shows the contents but not the window itself, so a window created with visible off stays
    // hidden yet is complete when shown.
    gtk_widget_show_all(self->box_);
    // Set before the window is first shown, since the focus-on-map hint is read at that moment.
    if (!options.takes_focus) {
        gtk_window_set_focus_on_map(window, FALSE);
        gtk_window_set_accept_focus(window, FALSE);
    }
    if (options.visible) gtk_widget_show(self->window_.get());
    if (options.takes_focus) gtk_widget_grab_focus(self->webview_->widget());
    if (!options.url.empty()) self->webview_->navigate(options.url);
    return self;
}

// An own menu wins even when it is empty: such a window shows no bar and ignores changes to the
// application's menu.
void WindowImpl::set_menu(const std::vector<MenuItem>& menu) {
    if (!own_menu_) show_menu(menu);
}

void WindowImpl::set_own_menu(std::optional<std::vector<MenuItem>> menu) {
    own_menu_ = std::move(menu);
    show_menu(own_menu_ ? *own_menu_ : app_.menu());
}

void WindowImpl::show_menu(const std::vector<MenuItem>& menu) {
    // teardown() clears box_, so a menu change that arrives afterwards does nothing.
    if (!box_) return;
    if (menu_bar_) gtk_widget_destroy(menu_bar_);
    menu_bar_ = nullptr;
    if (menu.empty()) return;
    menu_bar_ = build_menu_bar(menu, accelerators_.get(), G_CALLBACK(on_menu_item), this);
    gtk_box_pack_start(GTK_BOX(box_), menu_bar_, FALSE, FALSE, 0);
    gtk_widget_show_all(menu_bar_);
}

void WindowImpl::on_menu_item(GtkMenuItem* item, gpointer data) {
    auto& self = *static_cast<WindowImpl*>(data);
    // The first match wins: an editing command goes to this window's webview, an item with its own
    // activation gets this window's label, and only a remaining Action item reaches the app.
    if (const char* command = menu_item_editing_command(menu_item_kind(item))) {
        if (self.webview_) self.webview_->execute_editing_command(command);
    } else if (const auto* activation = menu_item_activation(item)) {
        (*activation)(self.label_);
    } else if (menu_item_kind(item) == MenuItem::Kind::Action) {
        self.app_.dispatch_menu(menu_item_id(item));
    }
}

void WindowImpl::on_destroy(GtkWidget*, gpointer data) {
    auto& self = *static_cast<WindowImpl*>(data);
    const auto keep = self.shared_from_this();  // the registry lets go of us below
    self.teardown();
    self.app_.window_destroyed(self.label_);
}

void WindowImpl::teardown() {
    {
        // Set before any GTK object goes, so with_native() on another thread starts refusing
        // first. The lock ends here and is not held during the webview's teardown.
        const std::lock_guard lock(mutex_);
        gone_ = true;
    }
    destroy_signal_.disconnect();
    if (webview_) webview_->teardown();
    // Both are borrowed from the widget tree and would dangle once the window is gone.
    box_ = nullptr;
    menu_bar_ = nullptr;
    accelerators_.reset();
    window_.reset();
}

// Destroys the GTK window; the destroy handler tears everything down.
void WindowImpl::destroy() {
    const auto queue = queue_.lock();
    if (!queue || queue->on_main_thread()) {
        // The destroy handler resets window_ through teardown(), so a second call finds nothing to
        // destroy.
        if (window_) gtk_widget_destroy(window_.get());
        return;
    }
    queue->run_on_main([self = shared_from_this()] {
        if (self->window_) gtk_widget_destroy(self->window_.get());
    });
}

void WindowImpl::on_main(std::function<void(GtkWindow*)> step) {
    const auto queue = queue_.lock();
    if (!queue) return;
    queue->run_on_main([self = shared_from_this(), step = std::move(step)] {
        // Checked when the step runs, not when it is queued, because the window may be destroyed
        // in between; the step is then dropped silently.
        if (self->window_) step(GTK_WINDOW(self->window_.get()));
    });
}

bool WindowImpl::with_native(std::function<void(GtkWindow*)> fn) {
    {
        const std::lock_guard lock(mutex_);
        if (gone_) return false;
    }
    if (queue_.expired()) return false;
    // True means that fn was handed on, not that it ran: a window destroyed before its turn drops
    // it.
    on_main(std::move(fn));
    return true;
}

void WindowImpl::set_title(std::string title) {
    {
        const std::lock_guard lock(mutex_);
        // Stored at once, so title() returns the new text even before the main thread has applied
        // it.
        title_ = title;
    }
    on_main([title = std::move(title)](GtkWindow* window) { gtk_window_set_title(window, title.c_str()); });
}

std::string WindowImpl::title() const {
    const std::lock_guard lock(mutex_);
    return title_;
}

void WindowImpl::minimize() { on_main([](GtkWindow* window) { gtk_window_iconify(window); }); }
void WindowImpl::maximize() { on_main([](GtkWindow* window) { gtk_window_maximize(window); }); }
void WindowImpl::unmaximize() {
    on_main([](GtkWindow* window) {
        // Also brings the window back if it was minimized.
        gtk_window_unmaximize(window);
        gtk_window_deiconify(window);
    });
}
void WindowImpl::set_keep_above(bool above) {
    on_main([above](GtkWindow* window) { gtk_window_set_keep_above(window, above); });
}
void WindowImpl::show() {
    on_main([](GtkWindow* window) { gtk_window_present(window); });
}
void WindowImpl::hide() { on_main([](GtkWindow* window) { gtk_widget_hide(GTK_WIDGET(window)); }); }
// A close request as from the title bar's button: delete-event first, then destroy.
void WindowImpl::close() { on_main([](GtkWindow* window) { gtk_window_close(window); }); }

std::pair<int, int> WindowImpl::inner_size() const {
    std::pair<int, int> size;
    {
        const std::lock_guard lock(mutex_);
        size = size_;
    }
    const auto queue = queue_.lock();
    if (!queue) return size;
    // Shared with the queued step, which may still run after the wait has timed out; a local
    // variable would be gone by then.
    auto measured = std::make_shared<std::pair<int, int>>(size);
    const auto self = shared_from_this();
    // For a window created at 800 by 600 and resized to 1000 by 700, this gives 1000 by 700, but
    // 800 by 600 if the wait fails or the window is gone. The failure path returns size rather
    // than *measured, which a late step could be writing.
    if (!queue->run_on_main_wait(
            [self, measured] {
                if (self->window_) gtk_window_get_size(GTK_WINDOW(self->window_.get()), &measured->first, &measured->second);
            },
            kQueryDeadline))
        return size;
    return *measured;
}

// Stays set after teardown(), so callers can still get a webview whose view is gone.
std::shared_ptr<Webview> WindowImpl::webview() const { return webview_; }

}  // namespace window_shell
