// Printing a webview's page with WebKit's print operation and GTK's print system: the page set-up, the
// print settings, and the reports of a print job. The types carry no GTK: the window shell builds the GTK
// objects from them on the main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace window_shell {

struct PrintPaper {
    std::string gtk_name;  // a GTK paper name such as "iso_a4"; empty for a custom paper
    std::string name;      // name and display name of a custom paper
    double width_mm = 0;   // portrait size of a custom paper
    double height_mm = 0;
};

struct PrintPageSetup {
    std::optional<PrintPaper> paper;  // none: the printer's or the dialog's own paper
    bool landscape = false;
    double top_mm = 0, right_mm = 0, bottom_mm = 0, left_mm = 0;
};

struct PrintSettings {
    // The printer by name; none with `file_printer` false sets no printer.
    std::optional<std::string> printer;
    // GTK's own print-to-file printer, named in the user's language.
    bool file_printer = false;
    std::optional<int> copies;
    std::optional<std::string> output_file_format;  // "output-file-format", e.g. "pdf"
    std::optional<std::string> output_uri;          // "output-uri", a file URL
};

// A report of the print operation: the message of the error it failed with, or none when it finished.
// A failed print reports its failure before it reports that it finished. Called on the main thread; the
// handler is let go of when the operation is finalised.
using PrintReportHandler = std::function<void(std::optional<std::string> failure)>;

// The answer of the print dialog: true to print, false when cancelled. Called at most once; a dialog
// that never ran lets go of the handler without calling it.
using PrintDialogHandler = std::function<void(bool print)>;

}  // namespace window_shell
