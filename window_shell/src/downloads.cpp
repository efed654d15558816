#include "downloads.hpp"

#include <libsoup/soup.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "download_names.hpp"
#include "gobject_ptr.hpp"

namespace window_shell {

namespace {

constexpr const char* kDeciderKey = "window-shell-download-decider";
constexpr std::size_t kMostLoggedAddress = 200;

void release_decider(gpointer decider) { std::unique_ptr<DownloadDecider>(static_cast<DownloadDecider*>(decider)); }


// Where one download writes: a file of its name in a folder made for it alone (where WebKit also keeps
// its intermediate and backup files), and where that file goes once complete. Released with the
// download (as its object data), which removes the private folder and whatever is left in it.
struct Destination {
    std::optional<PrivateFolder> folder;
    std::string name;    // the file's name, in the private folder
    std::string landing; // the folder it lands in, on a free name
    std::string chosen;  // or the place the user chose (and agreed to replace), when not empty
    std::string written() const { return folder->path() + "/" + name; }
};
void release_destination(gpointer destination) { std::unique_ptr<Destination>(static_cast<Destination*>(destination)); }
constexpr const char* kDestinationKey = "window-shell-download-destination";

Destination* destination_of(WebKitDownload* download) {
    return static_cast<Destination*>(g_object_get_data(G_OBJECT(download), kDestinationKey));
}

void on_failed(WebKitDownload* download, GError*, gpointer) {
    // Only the download's own folder goes, with what it holds.
    if (auto* destination = destination_of(download)) destination->folder.reset();
    std::fprintf(stderr, "window_shell: a download failed and left nothing: %s\n",
                 download_address(download).substr(0, kMostLoggedAddress).c_str());
}

void on_finished(WebKitDownload* download, gpointer) {
    auto* destination = destination_of(download);
    if (!destination || !destination->folder) return;  // WebKit tells "finished" after "failed" too
    const std::string written = destination->written();
    const bool moved = destination->chosen.empty()
                           ? move_to_free_name(written, destination->landing, destination->name).has_value()
                           : std::rename(written.c_str(), destination->chosen.c_str()) == 0;
    // A complete download that could not take its name is kept where it is, not thrown away.
    if (!moved)
        std::fprintf(stderr, "window_shell: a download stays in %s: it could not take its name\n",
                     destination->folder->keep().c_str());
    destination->folder.reset();
}

// Sends the download into a folder of its own inside `landing`; once complete it moves to `chosen`, or
// when that is empty onto a free name of `name` in `landing`.
void write_into(WebKitDownload* download, const std::string& landing, std::string name, std::string chosen) {
    auto folder = PrivateFolder::make(landing);
    if (!folder) {
        webkit_download_cancel(download);
        return;
    }
    auto destination = std::make_unique<Destination>(Destination{std::move(folder), std::move(name), landing, std::move(chosen)});
    GCharPtr uri = GCharPtr::adopt(g_filename_to_uri(destination->written().c_str(), nullptr, nullptr));
    if (!uri) {
        webkit_download_cancel(download);
        return;
    }
    g_object_set_data_full(G_OBJECT(download), kDestinationKey, destination.release(), release_destination);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
    webkit_download_set_destination(download, uri.get());
}

gboolean save_in_downloads(WebKitDownload* download, gchar* suggested, gpointer) {
    write_into(download, download_folder(), plain_file_name(suggested ? suggested : ""), {});
    return TRUE;
}

// A page may start downloads faster than anyone answers dialogs: while one save dialog is open, the
// downloads that come meanwhile are cancelled, not stacked up as windows.
bool save_dialog_open = false;  // main thread

// The save dialog's answer: the place the user named, or the download's end.
void on_save_answer(GtkNativeDialog* dialog, gint response, gpointer data) {
    save_dialog_open = false;
    const auto download = GObjectPtr<WebKitDownload>::adopt(static_cast<WebKitDownload*>(data));
    if (response == GTK_RESPONSE_ACCEPT) {
        // Written in a folder of its own beside the chosen name, which it replaces (the dialog asked before
        // it let the user pick a name that exists) only once complete.
        GCharPtr chosen = GCharPtr::adopt(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
        if (chosen) {
            GCharPtr folder = GCharPtr::adopt(g_path_get_dirname(chosen.get()));
            GCharPtr name = GCharPtr::adopt(g_path_get_basename(chosen.get()));
            write_into(download.get(), folder.get(), name.get(), chosen.get());
        } else {
            webkit_download_cancel(download.get());
        }
    } else {
        webkit_download_cancel(download.get());
    }
    g_object_unref(dialog);
}

gboolean ask_user(WebKitDownload* download, gchar* suggested, gpointer) {
    if (save_dialog_open) {
        webkit_download_cancel(download);
        return TRUE;
    }
    save_dialog_open = true;
    GtkWindow* parent = nullptr;
    if (WebKitWebView* view = webkit_download_get_web_view(download)) {
        GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
        if (gtk_widget_is_toplevel(top) && GTK_IS_WINDOW(top)) parent = GTK_WINDOW(top);
    }
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new("Save the download", parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_folder(chooser, download_folder().c_str());
    gtk_file_chooser_set_current_name(chooser, plain_file_name(suggested ? suggested : "").c_str());
    g_signal_connect(dialog, "response", G_CALLBACK(on_save_answer), g_object_ref(download));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    return TRUE;  // the download waits for a destination or its cancel
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    WebKitWebView* view = webkit_download_get_web_view(download);
    const auto* decider =
        view ? static_cast<const DownloadDecider*>(g_object_get_data(G_OBJECT(view), kDeciderKey)) : nullptr;
    switch (decider ? (*decider)(download) : DownloadChoice::Refuse) {
        case DownloadChoice::Refuse:
            // Before the response comes and a destination is asked for: no file is made.
            log_refused_download(download_address(download));
            webkit_download_cancel(download);
            return;
        case DownloadChoice::SaveInDownloads:
            g_signal_connect(download, "decide-destination", G_CALLBACK(save_in_downloads), nullptr);
            return;
        case DownloadChoice::AskUser:
            g_signal_connect(download, "decide-destination", G_CALLBACK(ask_user), nullptr);
            return;
    }
}

}  // namespace

void set_download_decider(WebKitWebView* view, DownloadDecider decider) {
    g_object_set_data_full(G_OBJECT(view), kDeciderKey, std::make_unique<DownloadDecider>(std::move(decider)).release(), release_decider);
}

void decide_downloads(WebKitWebContext* context) {
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

void log_refused_download(std::string_view address) {
    const std::string shown(address.substr(0, kMostLoggedAddress));
    std::fprintf(stderr, "window_shell: a download of a document not of the app was cancelled: %s\n", shown.c_str());
}

bool becomes_download(WebKitResponsePolicyDecision* decision) {
    if (!webkit_response_policy_decision_is_mime_type_supported(decision)) return true;
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
    SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
    char* disposition = nullptr;
    const bool attachment =
        headers && soup_message_headers_get_content_disposition(headers, &disposition, nullptr) &&
        disposition && g_ascii_strcasecmp(disposition, "attachment") == 0;
    g_free(disposition);
    return attachment;
}

std::string download_address(WebKitDownload* download) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    return uri ? uri : "";
}

}  // namespace window_shell
