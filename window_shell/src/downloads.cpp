#include "downloads.hpp"

#include <libsoup/soup.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "download_names.hpp"
#include "gobject_ptr.hpp"

namespace window_shell {

namespace {

constexpr const char* kDeciderKey = "window-shell-download-decider";
constexpr std::size_t kMostLoggedAddress = 200;

void release_decider(gpointer decider) { std::unique_ptr<DownloadDecider>(static_cast<DownloadDecider*>(decider)); }


// Where one download writes: a file made for it alone, and the name the user chose, which that file
// takes only once complete. Released with the download (as its object data).
struct Destination {
    ReservedFile written;
    std::string target;  // empty: the written file is the download's own name
    bool failed = false;  // WebKit tells "finished" after "failed" too
};
void release_destination(gpointer destination) { std::unique_ptr<Destination>(static_cast<Destination*>(destination)); }
constexpr const char* kDestinationKey = "window-shell-download-destination";

Destination* destination_of(WebKitDownload* download) {
    return static_cast<Destination*>(g_object_get_data(G_OBJECT(download), kDestinationKey));
}

void on_failed(WebKitDownload* download, GError*, gpointer) {
    // Only the file made for this download goes, and only while it is still that file.
    if (auto* destination = destination_of(download)) {
        destination->failed = true;
        remove_reserved(destination->written);
    }
    std::fprintf(stderr, "window_shell: a download failed and left nothing: %s\n",
                 download_address(download).substr(0, kMostLoggedAddress).c_str());
}

void on_finished(WebKitDownload* download, gpointer) {
    const auto* destination = destination_of(download);
    if (!destination || destination->failed || destination->target.empty()) return;
    if (std::rename(destination->written.path.c_str(), destination->target.c_str()) != 0)
        std::fprintf(stderr, "window_shell: the download stays in %s: it could not be moved to %s\n",
                     destination->written.path.c_str(), destination->target.c_str());
}

// Sends the download into its file. WebKit deletes its destination when a download fails, so that is
// never a file that existed before: a name made for the download replaces nothing.
void write_into(WebKitDownload* download, ReservedFile file, std::string target) {
    GCharPtr uri = GCharPtr::adopt(g_filename_to_uri(file.path.c_str(), nullptr, nullptr));
    if (!uri) {
        remove_reserved(file);
        webkit_download_cancel(download);
        return;
    }
    webkit_download_set_allow_overwrite(download, TRUE);  // the empty file made for it a moment ago
    g_object_set_data_full(G_OBJECT(download), kDestinationKey,
                           std::make_unique<Destination>(Destination{std::move(file), std::move(target)}).release(),
                           release_destination);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
    webkit_download_set_destination(download, uri.get());
}

gboolean save_in_downloads(WebKitDownload* download, gchar* suggested, gpointer) {
    auto file = reserve_file(download_folder(), plain_file_name(suggested ? suggested : ""));
    if (file) write_into(download, std::move(*file), {});
    else webkit_download_cancel(download);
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
        // Written beside the chosen name, which it replaces (the dialog asked before it let the user pick a
        // name that exists) only once complete.
        GCharPtr chosen = GCharPtr::adopt(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
        GCharPtr folder = GCharPtr::adopt(chosen ? g_path_get_dirname(chosen.get()) : nullptr);
        GCharPtr name = GCharPtr::adopt(chosen ? g_path_get_basename(chosen.get()) : nullptr);
        auto part = chosen ? reserve_file(folder.get(), std::string(name.get()) + ".part") : std::nullopt;
        if (part) write_into(download.get(), std::move(*part), chosen.get());
        else webkit_download_cancel(download.get());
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
