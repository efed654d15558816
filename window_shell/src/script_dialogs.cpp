/*
 * Shows a page's alerts and confirmations as GTK message boxes without blocking the signal
 * handler. The handler keeps a reference to WebKit's dialog, and the box's response later answers,
 * closes and releases it.
 */
#include "script_dialogs.hpp"

namespace window_shell {

namespace {

void on_response(GtkDialog* box, gint response, gpointer data) {
    auto* dialog = static_cast<WebKitScriptDialog*>(data);
    // The answer must be set before the dialog is closed, as closing lets the page's script go on.
    // Anything but OK, such as closing the window, counts as a refusal.
    if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
        webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
    webkit_script_dialog_close(dialog);
    webkit_script_dialog_unref(dialog);
    gtk_widget_destroy(GTK_WIDGET(box));
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer) {
    const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;  // WebKit's own
    const bool alert = type == WEBKIT_SCRIPT_DIALOG_ALERT;
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    // The page's text is passed through "%s", so percent signs in it are not read as formats.
    GtkWidget* box = gtk_message_dialog_new(GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr,
                                            GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                            alert ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
                                            alert ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL, "%s",
                                            webkit_script_dialog_get_message(dialog));
    // This reference keeps the dialog open after the handler returns; on_response() gives it back.
    g_signal_connect(box, "response", G_CALLBACK(on_response), webkit_script_dialog_ref(dialog));
    gtk_widget_show(box);
    return TRUE;
}

}  // namespace

void use_native_script_dialogs(WebKitWebView* view) {
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
}

}  // namespace window_shell
