// The desktop clipboard through GTK's clipboard on the main thread. One read or write at a time; the
// calling thread waits for the main loop's answer.
#include <gtk/gtk.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "window_shell/app.hpp"
#include "window_shell/desktop_plugins.hpp"

namespace window_shell {
namespace {

// Another program holding the clipboard has this long to hand its text over.
constexpr std::chrono::seconds kReadDeadline{10};
constexpr std::chrono::seconds kWriteDeadline{10};

struct PendingRead {
    std::mutex mutex;
    std::condition_variable ready;
    bool done = false;
    std::optional<std::string> text;
};

class DesktopClipboard final : public ClipboardPlugin {
public:
    std::optional<std::string> read_text(App& app) override {
        const std::lock_guard serial(serial_);
        auto pending = std::make_shared<PendingRead>();
        app.run_on_main([pending] {
            // The request keeps one reference to the pending read until GTK answers it.
            gtk_clipboard_request_text(
                gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
                [](GtkClipboard*, const gchar* text, gpointer data) {
                    std::unique_ptr<std::shared_ptr<PendingRead>> owner(static_cast<std::shared_ptr<PendingRead>*>(data));
                    auto& read = **owner;
                    const std::lock_guard lock(read.mutex);
                    if (text) read.text = text;
                    read.done = true;
                    read.ready.notify_all();
                },
                std::make_unique<std::shared_ptr<PendingRead>>(pending).release());
        });
        std::unique_lock lock(pending->mutex);
        if (!pending->ready.wait_for(lock, kReadDeadline, [&] { return pending->done; })) return std::nullopt;
        return pending->text;
    }

    std::optional<std::string> write_text(App& app, const std::string& text) override {
        const std::lock_guard serial(serial_);
        if (text.size() > static_cast<std::size_t>(G_MAXINT)) return "the text is too long for the clipboard";
        // A copy: the step may still run after the wait has given up.
        const bool done = app.run_on_main_wait(
            [text] {
                gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.data(),
                                       static_cast<gint>(text.size()));
            },
            kWriteDeadline);
        if (!done) return "the main thread did not take the text in time";
        return std::nullopt;
    }

private:
    std::mutex serial_;
};

}  // namespace

std::shared_ptr<ClipboardPlugin> clipboard_plugin() { return std::make_shared<DesktopClipboard>(); }

}  // namespace window_shell
