// WebKit print operations on a webview: the GTK page set-up and print settings built from the shell's
// print types, the "failed" and "finished" reports, and the print dialog run from an idle callback.
// Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>

#include "window_shell/print.hpp"

namespace window_shell {

void print_without_dialog(WebKitWebView* view, const PrintPageSetup& setup, const PrintSettings& settings,
                          PrintReportHandler on_report);

// `parent` is asked for the dialog's parent window when the dialog is about to run; null for none.
void print_from_dialog(WebKitWebView* view, const PrintPageSetup& setup, std::function<GtkWindow*()> parent,
                       PrintDialogHandler on_answer, PrintReportHandler on_report);

}  // namespace window_shell
