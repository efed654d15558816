/*
 * Runs WebKit print jobs, either at once from given settings or after a dialog. Both entry points
 * create the operation, give it a GTK page set-up and connect the report handlers before anything
 * can start. For a dialog, what the later step needs moves into a PendingDialog owned by an idle
 * source. The answer handler hears whether the user chose to print; the report handler hears of
 * the job itself, with an error text for "failed" and no value for "finished".
 */
#include "print_operation.hpp"

#include <glib.h>

#include <memory>

#include "gobject_ptr.hpp"

namespace window_shell {
namespace {

// GLib's default idle priority: the dialog runs once the main loop has nothing more urgent.
constexpr int kDialogIdlePriority = G_PRIORITY_DEFAULT_IDLE;

// Without a paper in `setup`, GTK's default paper stays.
GObjectPtr<GtkPageSetup> build_page_setup(const PrintPageSetup& setup) {
    auto page = GObjectPtr<GtkPageSetup>::adopt(gtk_page_setup_new());
    if (setup.paper) {
        const PrintPaper& paper = *setup.paper;
        // A GTK paper name brings its own dimensions, so width_mm and height_mm count only when
        // that name is empty.
        GtkPaperSize* size = paper.gtk_name.empty()
                                 ? gtk_paper_size_new_custom(paper.name.c_str(), paper.name.c_str(), paper.width_mm,
                                                             paper.height_mm, GTK_UNIT_MM)
                                 : gtk_paper_size_new(paper.gtk_name.c_str());
        gtk_page_setup_set_paper_size(page.get(), size);
        // The page set-up keeps its own copy of the size, so this one is still ours to free.
        gtk_paper_size_free(size);
    }
    gtk_page_setup_set_orientation(page.get(),
                                   setup.landscape ? GTK_PAGE_ORIENTATION_LANDSCAPE : GTK_PAGE_ORIENTATION_PORTRAIT);
    // Setting the paper size leaves the margins alone, so all four are given explicitly.
    gtk_page_setup_set_top_margin(page.get(), setup.top_mm, GTK_UNIT_MM);
    gtk_page_setup_set_right_margin(page.get(), setup.right_mm, GTK_UNIT_MM);
    gtk_page_setup_set_bottom_margin(page.get(), setup.bottom_mm, GTK_UNIT_MM);
    gtk_page_setup_set_left_margin(page.get(), setup.left_mm, GTK_UNIT_MM);
    return page;
}

// Fields without a value are left out of the settings, which leaves the choice to GTK.
GObjectPtr<GtkPrintSettings> build_print_settings(const PrintSettings& settings) {
    auto print = GObjectPtr<GtkPrintSettings>::adopt(gtk_print_settings_new());
    // GTK's file printer goes by a translated name, so the name is looked up in GTK's own text
    // domain to match in the user's language. It takes precedence over a named printer.
    if (settings.file_printer) gtk_print_settings_set_printer(print.get(), g_dgettext("gtk30", "Print to File"));
    else if (settings.printer) gtk_print_settings_set_printer(print.get(), settings.printer->c_str());
    if (settings.copies) gtk_print_settings_set_n_copies(print.get(), *settings.copies);
    if (settings.output_file_format)
        gtk_print_settings_set(print.get(), GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, settings.output_file_format->c_str());
    if (settings.output_uri) gtk_print_settings_set(print.get(), GTK_PRINT_SETTINGS_OUTPUT_URI, settings.output_uri->c_str());
    return print;
}

// Takes ownership of the handler copy and deletes it on return.
void release_report(gpointer data, GClosure*) { std::unique_ptr<PrintReportHandler>(static_cast<PrintReportHandler*>(data)); }

// A missing message becomes an empty string, which still differs from the empty optional that
// on_finished() passes.
void on_failed(WebKitPrintOperation*, GError* error, gpointer data) {
    (*static_cast<PrintReportHandler*>(data))(std::string(error && error->message ? error->message : ""));
}

void on_finished(WebKitPrintOperation*, gpointer data) { (*static_cast<PrintReportHandler*>(data))(std::nullopt); }

// Each signal holds a copy of the handler, released when the operation is finalised.
void connect_reports(WebKitPrintOperation* operation, const PrintReportHandler& on_report) {
    // Two copies are needed, since each closure deletes its own; a shared one would be freed
    // twice.
    g_signal_connect_data(operation, "failed", G_CALLBACK(on_failed),
                          std::make_unique<PrintReportHandler>(on_report).release(), release_report, GConnectFlags{});
    g_signal_connect_data(operation, "finished", G_CALLBACK(on_finished),
                          std::make_unique<PrintReportHandler>(on_report).release(), release_report, GConnectFlags{});
}

// Holds the operation's reference and both callbacks from the request until the idle source is
// removed.
struct PendingDialog {
    GObjectPtr<WebKitPrintOperation> operation;
    std::function<GtkWindow*()> parent;
    PrintDialogHandler on_answer;
};

gboolean run_dialog(gpointer data) {
    auto& pending = *static_cast<PendingDialog*>(data);
    GtkWindow* parent = pending.parent ? pending.parent() : nullptr;
    // Blocks in a nested main loop until the user answers. If the answer is to print, WebKit
    // starts the job itself, so no print call follows.
    const auto response = webkit_print_operation_run_dialog(pending.operation.get(), parent);
    // The handler is moved out and the field cleared before the call, so it can be called only
    // once.
    auto answer = std::move(pending.on_answer);
    pending.on_answer = nullptr;
    if (answer) answer(response == WEBKIT_PRINT_OPERATION_RESPONSE_PRINT);
    // Removing the source makes GLib call release_dialog(), which frees `pending`.
    return G_SOURCE_REMOVE;
}

// Also runs if the source is removed before the dialog was shown; the answer handler is then
// dropped uncalled.
void release_dialog(gpointer data) { std::unique_ptr<PendingDialog>(static_cast<PendingDialog*>(data)); }

}  // namespace

void print_without_dialog(WebKitWebView* view, const PrintPageSetup& setup, const PrintSettings& settings,
                          PrintReportHandler on_report) {
    // WebKit holds the operation while the job runs; this reference goes once the job has started.
    auto operation = GObjectPtr<WebKitPrintOperation>::adopt(webkit_print_operation_new(view));
    const auto print = build_print_settings(settings);
    const auto page = build_page_setup(setup);
    webkit_print_operation_set_print_settings(operation.get(), print.get());
    webkit_print_operation_set_page_setup(operation.get(), page.get());
    // Connected before the job starts, so that an early failure is reported too.
    connect_reports(operation.get(), on_report);
    webkit_print_operation_print(operation.get());
}

void print_from_dialog(WebKitWebView* view, const PrintPageSetup& setup, std::function<GtkWindow*()> parent,
                       PrintDialogHandler on_answer, PrintReportHandler on_report) {
    auto pending = std::make_unique<PendingDialog>();
    pending->operation = GObjectPtr<WebKitPrintOperation>::adopt(webkit_print_operation_new(view));
    // Only the page set-up is given here; printer and copies are left to the dialog.
    const auto page = build_page_setup(setup);
    webkit_print_operation_set_page_setup(pending->operation.get(), page.get());
    connect_reports(pending->operation.get(), on_report);
    pending->parent = std::move(parent);
    pending->on_answer = std::move(on_answer);
    // The dialog runs a loop of its own: it must not run inside the caller's step.
    g_idle_add_full(kDialogIdlePriority, run_dialog, pending.release(), release_dialog);
}

}  // namespace window_shell
