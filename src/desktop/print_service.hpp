// Printing HTML from the page, silently to a printer or through the GTK print dialog, and the list of
// printers that CUPS reports.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/types.hpp"
#include "documents/word/page_geometry.hpp"
#include "support/expected.hpp"
#include "support/json/record.hpp"
#include "support/threads/channel.hpp"
#include "window_shell/app.hpp"

namespace tamrik::print_service {

struct PrintOptions {
    std::optional<bool> silent;
    std::optional<std::string> printer;
    std::optional<std::uint32_t> copies;
    std::optional<std::string> page_size;
    std::optional<std::string> orientation;
    std::optional<page_geometry::PageMargins> margins;
};

struct PrintHtmlRequest {
    std::string html;
    std::optional<PrintOptions> options;
};

struct PrinterInfo {
    std::string name;
    bool is_default = false;
    bool operator==(const PrinterInfo&) const = default;
};

// One report of a print job: none for success, else the failure text.
using PrintResult = std::optional<std::string>;
using PrintResultChannel = Channel<PrintResult>;

// The page checks of printing and PDF output: paper (optional here), orientation, margins, room.
// `paper_required` gives "A4" when no paper is named (PDF output).
Result<window_shell::PrintPageSetup> page_setup(const std::optional<std::string>& page_size,
                                                const std::optional<std::string>& orientation,
                                                const std::optional<page_geometry::PageMargins>& margins,
                                                bool paper_required);

// The printers of `lpstat -e`, the one of `lpstat -d` marked default.
std::vector<PrinterInfo> list_printers();
// The printer list read from the two outputs.
std::vector<PrinterInfo> parse_printers(const std::string& destinations, const std::string& default_query);

// Waits for the first report of the job; the timeout text when none comes in time or nobody can send one.
Status wait_print_result(PrintResultChannel::Receiver& results, std::chrono::milliseconds limit, const std::string& timeout_text);

// The report handler that forwards each report of a job to the channel, with `failure_prefix` before a
// failure's message.
window_shell::PrintReportHandler forward_reports(PrintResultChannel::Sender sender, std::string failure_prefix);

ApiResponse print_html(std::shared_ptr<window_shell::App> app, std::shared_ptr<window_shell::Window> calling_window,
                       PrintHtmlRequest request);
ApiResponse printer_list();

}  // namespace tamrik::print_service

TAMRIK_RECORD(tamrik::print_service::PrintOptions, silent, printer, copies, page_size, orientation, margins);
TAMRIK_RECORD(tamrik::print_service::PrintHtmlRequest, html, options);
TAMRIK_RECORD(tamrik::print_service::PrinterInfo, name, is_default);
