// Message boxes and file choosers as GTK dialogs without a parent window. Each is shown and left to the
// main loop: its answer arrives through the "response" signal, so no thread waits while it is open.
#include <gtk/gtk.h>

#include <memory>
#include <utility>

#include "window_shell/app.hpp"
#include "window_shell/desktop_plugins.hpp"

namespace window_shell {
namespace {

// Connects `handler` to the dialog's one response; the callback's state is freed with the connection,
// so a dialog destroyed unanswered drops it.
template <typename State>
void on_response(GtkWidget* dialog, State state, void (*handler)(GtkDialog*, gint, gpointer)) {
    // A C signal handler gets only a pointer, so the state moves to the heap. The closure's
    // notifier is its one deleter: handlers may move out of it but must not free it.
    g_signal_connect_data(dialog, "response", G_CALLBACK(handler), std::make_unique<State>(std::move(state)).release(),
                          [](gpointer data, GClosure*) { std::unique_ptr<State>(static_cast<State*>(data)); },
                          GConnectFlags(0));
}

// Info leaves the switch by break, so it shares the final return with any value outside the enum.
GtkMessageType message_type(MessageBox::Kind kind) {
    switch (kind) {
        case MessageBox::Kind::Warning: return GTK_MESSAGE_WARNING;
        case MessageBox::Kind::Error: return GTK_MESSAGE_ERROR;
        case MessageBox::Kind::Info: break;
    }
    return GTK_MESSAGE_INFO;
}

using BoxDone = std::function<void(bool)>;
using ChooserDone = std::function<void(std::vector<std::string>)>;

void box_answered(GtkDialog* dialog, gint response, gpointer data) {
    // Moved out first, because destroying the dialog ends the connection that owns `data`.
    BoxDone done = std::move(*static_cast<BoxDone*>(data));
    gtk_widget_destroy(GTK_WIDGET(dialog));
    // Called last, when the dialog is already gone, so the callback is free to open another one.
    // Only OK gives true; Cancel and closing the window both give false.
    if (done) done(response == GTK_RESPONSE_OK);
}

// Answers with the chosen paths, or with an empty list for any response other than accept. The
// paths have to be read before the dialog is destroyed.
void chooser_answered(GtkDialog* dialog, gint response, gpointer data) {
    ChooserDone done = std::move(*static_cast<ChooserDone*>(data));
    std::vector<std::string> paths;
    if (response == GTK_RESPONSE_ACCEPT) {
        // The caller owns both the list and its strings: each name is copied, then freed, and the
        // list cells go last.
        GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        for (GSList* item = names; item; item = item->next) {
            paths.emplace_back(static_cast<const char*>(item->data));
            g_free(item->data);
        }
        g_slist_free(names);
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (done) done(std::move(paths));
}

// Builds the dialog without showing it, so that the caller can connect the response handler first.
// Modes other than Folder and Save use the open action set up here.
GtkWidget* build_chooser(const FileChooser& chooser) {
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    const char* accept = "_Open";
    if (chooser.mode == FileChooser::Mode::Folder) {
        action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
        accept = "_Select";
    } else if (chooser.mode == FileChooser::Mode::Save) {
        action = GTK_FILE_CHOOSER_ACTION_SAVE;
        accept = "_Save";
    }
    // The two leading nulls stand for no title and no parent; the last one ends the button list.
    // The accept response given here is the one chooser_answered tests for.
    GtkWidget* dialog = gtk_file_chooser_dialog_new(nullptr, nullptr, action, "_Cancel", GTK_RESPONSE_CANCEL, accept,
                                                    GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    auto* files = GTK_FILE_CHOOSER(dialog);
    // The answer consists of file system paths, so the choice is limited to local files.
    gtk_file_chooser_set_local_only(files, TRUE);
    if (chooser.mode == FileChooser::Mode::OpenFiles) gtk_file_chooser_set_select_multiple(files, TRUE);
    if (chooser.mode == FileChooser::Mode::Save) {
        // GTK asks about an existing file itself, before the accept response is sent. The
        // suggested name belongs in this branch because GTK allows it only for choosers that save.
        gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
        gtk_file_chooser_set_current_name(files, chooser.suggested_name.c_str());
    }
    for (const auto& filter : chooser.filters) {
        GtkFileFilter* f = gtk_file_filter_new();
        gtk_file_filter_set_name(f, filter.name.c_str());
        // Extensions are expected without a dot: "png" becomes the pattern "*.png".
        for (const auto& extension : filter.extensions) gtk_file_filter_add_pattern(f, ("*." + extension).c_str());
        gtk_file_chooser_add_filter(files, f);  // takes the floating reference
    }
    return dialog;
}

class DesktopDialogs final : public DialogPlugin {
public:
    void show_message_box(App& app, MessageBox box, BoxDone done) override {
        // The box and callback are moved into the step, as it may run after this method has
        // returned. It is mutable so that `done` can be moved on.
        app.run_on_main([box = std::move(box), done = std::move(done)]() mutable {
            // The message goes in through "%s", so a percent sign in it is shown as text and not
            // read as a format.
            GtkWidget* dialog = gtk_message_dialog_new(nullptr, GtkDialogFlags(0), message_type(box.kind),
                                                       box.with_cancel ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                                                       box.message.c_str());
            gtk_window_set_title(GTK_WINDOW(dialog), box.title.c_str());
            gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
            // Connected before the dialog is presented, so no answer can come without a handler.
            on_response(dialog, std::move(done), box_answered);
            gtk_window_present(GTK_WINDOW(dialog));
        });
    }

    void show_file_chooser(App& app, FileChooser chooser, ChooserDone done) override {
        app.run_on_main([chooser = std::move(chooser), done = std::move(done)]() mutable {
            GtkWidget* dialog = build_chooser(chooser);
            on_response(dialog, std::move(done), chooser_answered);
            gtk_window_present(GTK_WINDOW(dialog));
        });
    }
};

}  // namespace

std::shared_ptr<DialogPlugin> dialog_plugin() { return std::make_shared<DesktopDialogs>(); }

}  // namespace window_shell
