/*
 * Turns a drag of outside files over the webview into enter, over, drop and leave events for the
 * emitter. The first motion claims the drag and asks for its file list, which arrives later in
 * on_data; only then is enter emitted, and over events follow. A drop that comes before the list
 * is remembered and finished by on_data. Leaving is decided one queue turn later, and every end of
 * a drag goes through reset(), which readies the state for the next one.
 */
#include "file_drop.hpp"

#include <utility>

#include "main_queue.hpp"

namespace window_shell {

namespace {

constexpr const char* kUriListTarget = "text/uri-list";

bool carries_files(GdkDragContext* context) {
    const GdkAtom uri_list = gdk_atom_intern_static_string(kUriListTarget);
    for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
    return false;
}

std::vector<std::string> paths_of(GtkSelectionData* data) {
    std::vector<std::string> paths;
    gchar** uris = gtk_selection_data_get_uris(data);
    // The list may be null, which the loop and g_strfreev both accept. A URI that names no local
    // file gives no path and is skipped, so the result can be empty.
    for (gchar** uri = uris; uri && *uri; ++uri) {
        if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
            paths.emplace_back(path);
            g_free(path);
        }
    }
    g_strfreev(uris);
    return paths;
}

}  // namespace

FileDrop::FileDrop(GtkWidget* view, std::weak_ptr<MainQueue> queue, Emit emit)
    : view_(view), queue_(std::move(queue)), emit_(std::move(emit)) {
    // Connected before the webview's own handlers, which a drag of outside files therefore never reaches:
    // WebKit would otherwise open a dropped file in place of the page.
    motion_ = SignalConnection(view, g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), this));
    leave_ = SignalConnection(view, g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), this));
    drop_ = SignalConnection(view, g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), this));
    data_ = SignalConnection(view, g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), this));
}

nlohmann::ordered_json FileDrop::position(int x, int y) const {
    // GTK gives widget coordinates in logical pixels; the events carry device pixels. At scale 2,
    // (100, 40) is sent as (200, 80).
    const int scale = gtk_widget_get_scale_factor(view_);
    return {{"x", x * scale}, {"y", y * scale}};
}

void FileDrop::enter(std::vector<std::string> paths, int x, int y) {
    paths_ = std::move(paths);
    entered_ = true;
    emit_(kDragEnterEvent, {{"paths", paths_}, {"position", position(x, y)}});
}

void FileDrop::over(int x, int y) { emit_(kDragOverEvent, {{"position", position(x, y)}}); }

void FileDrop::drop(int x, int y) {
    emit_(kDragDropEvent, {{"paths", paths_}, {"position", position(x, y)}});
    reset();
}

void FileDrop::leave() {
    emit_(kDragLeaveEvent, nullptr);
    reset();
}

void FileDrop::reset() {
    ours_ = entered_ = dropping_ = false;
    paths_.clear();
    // Outdates a leave check still queued from the drag that ends here, so it cannot end a later
    // one.
    ++generation_;
}

gboolean FileDrop::on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    auto& self = *static_cast<FileDrop*>(data);
    if (!self.ours_) {
        // A drag that started in this program (text or an element of the page) stays the page's.
        if (gtk_drag_get_source_widget(context) || !carries_files(context)) return FALSE;
        // Set before the request, since on_data ignores data while the drag is not claimed. The
        // position is kept for the enter event, which is emitted only when the paths arrive.
        self.ours_ = true;
        self.x_ = x;
        self.y_ = y;
        gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kUriListTarget), time);
    } else if (self.entered_) {
        self.over(x, y);
    }
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

void FileDrop::on_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
    auto& self = *static_cast<FileDrop*>(data);
    if (!self.ours_) return;
    // This signal has no return value to stop it with, unlike the TRUE of on_motion, so the
    // emission is stopped by name.
    g_signal_stop_emission_by_name(widget, "drag-leave");
    // GTK sends a leave right before every drop: only a leave with no drop after it ends the drag.
    const auto queue = self.queue_.lock();
    if (!queue) return;
    // Runs after a drop that follows at once. If that drop was completed, reset() has raised the
    // generation, say from 4 to 5, and the check does nothing; if it still waits for paths,
    // dropping_ holds the check back. The alive test comes first because self may be gone by then.
    queue->post([&self, generation = self.generation_, alive = std::weak_ptr<int>(self.alive_)] {
        if (!alive.expired() && self.generation_ == generation && self.ours_ && !self.dropping_) {
            if (self.entered_) self.leave();
            else self.reset();
        }
    });
}

gboolean FileDrop::on_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    auto& self = *static_cast<FileDrop*>(data);
    if (!self.ours_) return FALSE;
    if (self.entered_) {
        self.drop(x, y);
        gtk_drag_finish(context, TRUE, FALSE, time);
    } else {
        // The paths asked for at the first motion have not come yet: the drop follows them.
        self.dropping_ = true;
        self.x_ = x;
        self.y_ = y;
    }
    return TRUE;
}

void FileDrop::on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                       guint time, gpointer data) {
    auto& self = *static_cast<FileDrop*>(data);
    if (!self.ours_ || self.entered_) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    self.enter(paths_of(selection), self.x_, self.y_);
    if (self.dropping_) {
        self.drop(self.x_, self.y_);
        gtk_drag_finish(context, TRUE, FALSE, time);
    }
}

}  // namespace window_shell
