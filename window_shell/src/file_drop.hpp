// Files dragged onto a webview from outside the application: the drag's enter, over, drop and leave
// reported with the file paths and the position in physical pixels. Drags that start inside the program
// (within the page) and drags without files are left to the webview. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gobject_ptr.hpp"

namespace window_shell {

class MainQueue;

inline constexpr const char* kDragEnterEvent = "tamrik://drag-enter";
inline constexpr const char* kDragOverEvent = "tamrik://drag-over";
inline constexpr const char* kDragDropEvent = "tamrik://drag-drop";
inline constexpr const char* kDragLeaveEvent = "tamrik://drag-leave";

class FileDrop {
public:
    using Emit = std::function<void(const char* event, const nlohmann::ordered_json& payload)>;
    FileDrop(GtkWidget* view, std::weak_ptr<MainQueue> queue, Emit emit);
    FileDrop(const FileDrop&) = delete;
    FileDrop& operator=(const FileDrop&) = delete;

    // The steps of one drag, as the GTK signals drive them; x and y in the widget's logical pixels.
    void enter(std::vector<std::string> paths, int x, int y);
    void over(int x, int y);
    void drop(int x, int y);
    void leave();

private:
    static gboolean on_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint time, gpointer self);
    static void on_leave(GtkWidget*, GdkDragContext*, guint time, gpointer self);
    static gboolean on_drop(GtkWidget*, GdkDragContext*, gint x, gint y, guint time, gpointer self);
    static void on_data(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData* data, guint info, guint time,
                        gpointer self);
    nlohmann::ordered_json position(int x, int y) const;
    void reset();

    GtkWidget* view_;
    std::weak_ptr<MainQueue> queue_;
    Emit emit_;
    SignalConnection motion_, leave_, drop_, data_;

    // the drag under way
    bool ours_ = false;        // a drag of files from outside
    bool entered_ = false;     // enter reported: the paths are known
    bool dropping_ = false;    // dropped, the paths still to come
    unsigned generation_ = 0;  // tells a deferred leave whether its drag still runs
    int x_ = 0, y_ = 0;
    std::vector<std::string> paths_;
    const std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // deferred steps check it is still here
};

}  // namespace window_shell
