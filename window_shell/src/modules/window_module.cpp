// The window queries: sizes and positions in physical pixels, states, monitors, cursor and theme.
#include <gtk/gtk.h>

#include <functional>
#include <map>

#include "../app_impl.hpp"
#include "module_call.hpp"

namespace window_shell::modules {

namespace {

Json position(int x, int y) { return Json{{"x", x}, {"y", y}}; }
Json size(int width, int height) { return Json{{"width", width}, {"height", height}}; }

// GDK reports monitors in logical pixels, so each value is multiplied by the monitor's own scale:
// 1920x1080 at scale 2 becomes 3840x2160. A null monitor gives JSON null, which lets callers pass
// on GDK's answer untested.
Json monitor_json(GdkMonitor* monitor) {
    if (!monitor) return nullptr;
    GdkRectangle geometry, work;
    gdk_monitor_get_geometry(monitor, &geometry);
    // The work area is the part of the monitor left over by panels and docks, so it can be smaller
    // than the geometry and start at another point.
    gdk_monitor_get_workarea(monitor, &work);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    return Json{{"name", model ? Json(model) : Json(nullptr)},
                {"size", size(geometry.width * scale, geometry.height * scale)},
                {"position", position(geometry.x * scale, geometry.y * scale)},
                {"workArea", {{"position", position(work.x * scale, work.y * scale)},
                              {"size", size(work.width * scale, work.height * scale)}}},
                {"scaleFactor", scale}};
}

// A window that is not realized has no GdkWindow yet. It then counts as having no state flags, so
// the fullscreen, minimized and always-on-top queries answer false.
GdkWindowState state_of(GtkWindow* window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
}

// Either sign is enough: the application's dark preference, or a theme name with the dark suffix,
// such as "Adwaita-dark".
bool prefers_dark() {
    GtkSettings* settings = gtk_settings_get_default();
    gboolean dark = FALSE;
    gchar* theme = nullptr;
    // g_object_get hands over a copy of the theme name, which has to be freed, but only after the
    // suffix test has read it. The final null ends the argument list.
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &theme, nullptr);
    const bool dark_name = theme && g_str_has_suffix(theme, "-dark");
    g_free(theme);
    return dark || dark_name;
}

using Query = std::function<Json(GtkWindow*, const Json& args)>;

// The table is built on the first call and shared from then on. Its functions capture nothing and
// get the native window on each call, so they hold no window alive. A new query needs only an
// entry here, as window_module finds it by name.
const std::map<std::string, Query>& queries() {
    static const std::map<std::string, Query> table = {
        {"title", [](GtkWindow* w, const Json&) { const char* t = gtk_window_get_title(w); return Json(t ? t : ""); }},
        {"scale_factor", [](GtkWindow* w, const Json&) { return Json(double(gtk_widget_get_scale_factor(GTK_WIDGET(w)))); }},
        {"inner_position", [](GtkWindow* w, const Json&) {
             int x = 0, y = 0;
             // The origin is the corner of the window's content in root coordinates. Before the
             // window is realized the answer stays 0, 0.
             if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w))) gdk_window_get_origin(gdk, &x, &y);
             const int s = gtk_widget_get_scale_factor(GTK_WIDGET(w));
             return position(x * s, y * s);
         }},
        {"outer_position", [](GtkWindow* w, const Json&) {
             GdkRectangle frame{0, 0, 0, 0};
             // The frame extents include the title bar and borders drawn by the window manager,
             // which is how this position can differ from inner_position.
             if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w))) gdk_window_get_frame_extents(gdk, &frame);
             const int s = gtk_widget_get_scale_factor(GTK_WIDGET(w));
             return position(frame.x * s, frame.y * s);
         }},
        {"inner_size", [](GtkWindow* w, const Json&) {
             int width = 0, height = 0;
             // Leaves out the window manager's decorations and, unlike outer_size, needs no
             // realized window.
             gtk_window_get_size(w, &width, &height);
             const int s = gtk_widget_get_scale_factor(GTK_WIDGET(w));
             return size(width * s, height * s);
         }},
        {"outer_size", [](GtkWindow* w, const Json&) {
             GdkRectangle frame{0, 0, 0, 0};
             // Without a GdkWindow the frame stays empty and the size is answered as 0 by 0.
             if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w))) gdk_window_get_frame_extents(gdk, &frame);
             const int s = gtk_widget_get_scale_factor(GTK_WIDGET(w));
             return size(frame.width * s, frame.height * s);
         }},
        {"is_fullscreen", [](GtkWindow* w, const Json&) { return Json((state_of(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0); }},
        {"is_minimized", [](GtkWindow* w, const Json&) { return Json((state_of(w) & GDK_WINDOW_STATE_ICONIFIED) != 0); }},
        {"is_maximized", [](GtkWindow* w, const Json&) { return Json(gtk_window_is_maximized(w) != FALSE); }},
        {"is_focused", [](GtkWindow* w, const Json&) { return Json(gtk_window_is_active(w) != FALSE); }},
        {"is_decorated", [](GtkWindow* w, const Json&) { return Json(gtk_window_get_decorated(w) != FALSE); }},
        {"is_resizable", [](GtkWindow* w, const Json&) { return Json(gtk_window_get_resizable(w) != FALSE); }},
        {"is_maximizable", [](GtkWindow* w, const Json&) { return Json(gtk_window_get_resizable(w) != FALSE); }},
        {"is_minimizable", [](GtkWindow*, const Json&) { return Json(true); }},
        {"is_closable", [](GtkWindow* w, const Json&) { return Json(gtk_window_get_deletable(w) != FALSE); }},
        {"is_visible", [](GtkWindow* w, const Json&) { return Json(gtk_widget_get_visible(GTK_WIDGET(w)) != FALSE); }},
        {"is_enabled", [](GtkWindow* w, const Json&) { return Json(gtk_widget_get_sensitive(GTK_WIDGET(w)) != FALSE); }},
        {"is_always_on_top", [](GtkWindow* w, const Json&) { return Json((state_of(w) & GDK_WINDOW_STATE_ABOVE) != 0); }},
        {"current_monitor", [](GtkWindow* w, const Json&) {
             GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
             // Only a realized window can be placed on a monitor, so before that the answer is
             // null.
             return gdk ? monitor_json(gdk_display_get_monitor_at_window(gdk_display_get_default(), gdk)) : Json(nullptr);
         }},
        {"primary_monitor", [](GtkWindow*, const Json&) { return monitor_json(gdk_display_get_primary_monitor(gdk_display_get_default())); }},
        {"monitor_from_point", [](GtkWindow* w, const Json& args) {
             const int s = gtk_widget_get_scale_factor(GTK_WIDGET(w));
             // The reverse of the other queries: the page sends physical pixels and GDK wants
             // logical ones. Fractions are dropped twice, so 301.7 at scale 2 becomes 301 and then
             // 150. A missing coordinate counts as 0.
             const int x = int(args.value("x", 0.0)) / s, y = int(args.value("y", 0.0)) / s;
             // For a point outside all monitors GDK picks one close to it.
             return monitor_json(gdk_display_get_monitor_at_point(gdk_display_get_default(), x, y));
         }},
        {"available_monitors", [](GtkWindow*, const Json&) {
             Json list = Json::array();
             GdkDisplay* display = gdk_display_get_default();
             for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
                 list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
             return list;
         }},
        {"cursor_position", [](GtkWindow* w, const Json&) {
             int x = 0, y = 0;
             GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
             // Without a seat or a pointer device the position stays 0, 0.
             if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr)
                 gdk_device_get_position(pointer, nullptr, &x, &y);
             // The scale is that of the window asked, not of the monitor under the pointer.
             const int s = gtk_widget_get_scale_factor(GTK_WIDGET(w));
             return position(x * s, y * s);
         }},
        {"theme", [](GtkWindow*, const Json&) { return Json(prefers_dark() ? "dark" : "light"); }},
        // Android activities and iOS scenes have no counterpart on a Linux desktop.
        {"activity_name", [](GtkWindow*, const Json&) { return Json(nullptr); }},
        {"scene_identifier", [](GtkWindow*, const Json&) { return Json(nullptr); }},
        {"internal_toggle_maximize", [](GtkWindow* w, const Json&) {
             // A window that cannot be resized is left as it is, and the call still succeeds.
             // is_maximizable reads the same flag, so the two agree.
             if (gtk_window_get_resizable(w)) {
                 if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
                 else gtk_window_maximize(w);
             }
             return Json(nullptr);
         }},
    };
    return table;
}

}  // namespace

bool window_module(ModuleCall& m) {
    // Handled outside the table because it needs no target window.
    if (m.command == "get_all_windows") {
        m.resolve(m.app.window_labels());
        return true;
    }
    // The name is looked up before the window, so false means only that the command is unknown
    // here; a missing window is a rejection and returns true.
    const auto query = queries().find(m.command);
    if (query == queries().end()) return false;
    const std::string label = m.target_label();
    const auto window = m.app.window(label);
    Json answer;
    // The query fills `answer` while with_native lends out the native window. An unknown label and
    // a window whose native part is not available are rejected alike.
    if (!window || !window->with_native([&](GtkWindow* native) { answer = query->second(native, m.args); })) {
        m.reject("window not found: " + label);
        return true;
    }
    m.resolve(answer);
    return true;
}

}  // namespace window_shell::modules
