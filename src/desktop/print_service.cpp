/*
 * Prints HTML through a hidden document window, either silently to a chosen printer or after the
 * print dialog, and lists the printers lpstat knows. print_html checks page and printer before it
 * opens the document, then waits on channels that the webview's handlers fill: one carries the
 * dialog's answer, the other the job's report. The document stays in a local until the function
 * returns, so the window and its file outlast the wait. PDF output shares page_setup,
 * forward_reports and wait_print_result, so a change to them reaches both.
 */
#include "desktop/print_service.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "desktop/document_waits.hpp"
#include "desktop/document_window.hpp"
#include "support/io/program_run.hpp"
#include "support/text/utf8.hpp"
#include "support/text/white_space.hpp"

namespace tamrik::print_service {
namespace {

constexpr const char* kPrintPrefix = "tamrik-print";
constexpr const char* kNoReply = "The printer did not respond";

struct GtkPaper {
    std::string_view page;
    std::string_view gtk;
};
constexpr GtkPaper kGtkPapers[] = {
    {"A3", "iso_a3"},        {"A4", "iso_a4"},        {"A5", "iso_a5"},          {"B5", "iso_b5"},
    {"Letter", "na_letter"}, {"Legal", "na_legal"}, {"Tabloid", "na_ledger"}, {"Executive", "na_executive"},
};

// Matching is exact. A page name without a row gets an empty GTK name, while its size still comes
// from page_size_twips.
std::string gtk_paper_name(const std::string& page) {
    for (const auto& paper : kGtkPapers)
        if (paper.page == page) return std::string(paper.gtk);
    return {};
}

std::string trim(std::string_view text) { return std::string(white_space::trim(text)); }

std::string print_folder() {
    const char* tmpdir = std::getenv("TMPDIR");
    return tmpdir ? tmpdir : "/tmp";
}

// Silent printing: which printer, or the answer when none can be chosen.
Result<std::string> choose_printer(const std::optional<std::string>& wanted) {
    const auto printers = list_printers();
    // A named printer must match exactly, and the default does not stand in for it: with A and B
    // installed, asking for C is refused with the list 'A, B'.
    if (wanted) {
        for (const auto& printer : printers)
            if (printer.name == *wanted) return printer.name;
        std::string names;
        for (const auto& printer : printers) names += (names.empty() ? "" : ", ") + printer.name;
        return Failure{fmt::format("Printer '{}' not found. Available: {}", *wanted, names)};
    }
    for (const auto& printer : printers)
        if (printer.is_default) return printer.name;
    if (printers.empty()) return Failure{"No printers are installed on this computer"};
    return Failure{"There is no default printer: pass a printer name from printer_list"};
}

// A Status holds something when it failed, the reverse of Result, so a filled one becomes the
// failure answer.
ApiResponse answer(const Status& outcome) {
    return outcome ? ApiResponse::failure(outcome->text) : ApiResponse::success_unit();
}

}  // namespace

Result<window_shell::PrintPageSetup> page_setup(const std::optional<std::string>& page_size,
                                                const std::optional<std::string>& orientation,
                                                const std::optional<page_geometry::PageMargins>& margins,
                                                bool paper_required) {
    window_shell::PrintPageSetup setup;
    // A given name wins; without one, a required paper becomes A4 and an optional one stays unset.
    const std::optional<std::string> paper_name = page_size ? page_size : paper_required ? std::optional<std::string>("A4") : std::nullopt;
    if (paper_name) {
        const auto twips = page_geometry::page_size_twips(*paper_name);
        if (!twips) return twips.error();
        setup.paper = window_shell::PrintPaper{gtk_paper_name(*paper_name), *paper_name,
                                               page_geometry::twips_to_mm(twips->width),
                                               page_geometry::twips_to_mm(twips->height)};
    }
    const auto landscape = page_geometry::parse_landscape(orientation);
    if (!landscape) return landscape.error();
    setup.landscape = *landscape;
    const auto mm = page_geometry::page_margins_mm(margins);
    if (!mm) return mm.error();
    // The array runs top, right, bottom, left; another order here would swap margins without any
    // error.
    std::tie(setup.top_mm, setup.right_mm, setup.bottom_mm, setup.left_mm) = std::tuple((*mm)[0], (*mm)[1], (*mm)[2], (*mm)[3]);
    // Without a paper the printing system's own paper applies, and nothing can be checked here.
    if (setup.paper) {
        if (auto failed = page_geometry::check_room_mm(setup.paper->width_mm, setup.paper->height_mm, *mm, setup.landscape))
            return *failed;
    }
    return setup;
}

std::vector<PrinterInfo> parse_printers(const std::string& destinations, const std::string& default_query) {
    std::optional<std::string> default_name;
    // 'system default destination: Office' has its ': ' at 26, so the name starts at 28 and is
    // 'Office' once trimmed. A reply without ': ' leaves the default unset, and no printer is
    // marked.
    if (const auto colon = default_query.find(": "); colon != std::string::npos)
        default_name = trim(std::string_view(default_query).substr(colon + 2));
    std::vector<PrinterInfo> printers;
    const std::string text = utf8::lossy(destinations);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        const std::string name = trim(line);
        // Blank lines are dropped, so no printer has an empty name, and choose_printer finds no
        // match for an empty one.
        if (!name.empty()) printers.push_back({name, default_name && name == *default_name});
        start = end + 1;
    }
    return printers;
}

std::vector<PrinterInfo> list_printers() {
    // -e prints one destination name per line, -d names the default. When the first query fails
    // the list is empty; when only the second fails, the printers are still listed with none
    // marked as default.
    const auto destinations = run_program("lpstat", {"-e"}, ProgramLookup::SearchPath);
    if (!destinations) return {};
    const auto default_query = run_program("lpstat", {"-d"}, ProgramLookup::SearchPath);
    return parse_printers(destinations->out, default_query ? default_query->out : std::string());
}

// There are two layers of optional: nothing received by the deadline gives the timeout text, a
// report holding text is a failure, and an empty report is success. The steady clock keeps a
// change of the system time from moving the deadline.
Status wait_print_result(PrintResultChannel::Receiver& results, std::chrono::milliseconds limit, const std::string& timeout_text) {
    const auto report = results.receive_until(std::chrono::steady_clock::now() + limit);
    if (!report) return Failure{timeout_text};
    if (*report) return Failure{**report};
    return std::nullopt;
}

// Puts the handler's outcome into the form wait_print_result reads. The prefix goes only on
// failures reported through the handler, so a timeout text arrives without it.
window_shell::PrintReportHandler forward_reports(PrintResultChannel::Sender sender, std::string failure_prefix) {
    return [sender = std::move(sender), prefix = std::move(failure_prefix)](std::optional<std::string> failure) {
        sender.send(failure ? PrintResult(prefix + *failure) : PrintResult());
    };
}

ApiResponse print_html(std::shared_ptr<window_shell::App> app, std::shared_ptr<window_shell::Window> calling_window,
                       PrintHtmlRequest request) {
    const PrintOptions options = request.options.value_or(PrintOptions{});
    auto setup = page_setup(options.page_size, options.orientation, options.margins, false);
    if (!setup) return ApiResponse::failure(setup.error().text);
    const bool silent = options.silent.value_or(false);

    std::optional<std::string> printer;
    // Chosen before the document opens, so that a missing printer costs no window or file. The
    // printer and copies options are read only for silent printing.
    if (silent) {
        auto chosen = choose_printer(options.printer);
        if (!chosen) return ApiResponse::failure(chosen.error().text);
        printer = *chosen;
    }
    auto document = document_window::open_document_window(*app, request.html, print_folder(), kPrintPrefix);
    if (!document) return ApiResponse::failure(document.error().text);
    const auto webview = (*document)->webview();
    auto [reports, results] = PrintResultChannel::make();

    if (silent) {
        window_shell::PrintSettings settings;
        settings.printer = printer;
        settings.copies = static_cast<int>(options.copies.value_or(1));
        const auto failed = webview ? webview->print(*setup, settings, forward_reports(std::move(reports), "Print failed: "))
                                    : std::optional<std::string>("the document has no webview");
        if (failed) return ApiResponse::failure(fmt::format("Could not access the document: {}", *failed));
        return answer(wait_print_result(results, document_waits::print_result(), kNoReply));
    }

    // The dialog's answer has its own channel because it comes before the job's report and has no
    // time limit; the limit for the report starts only after the user has confirmed.
    auto [answers, answer_wait] = Channel<bool>::make();
    const std::string parent = calling_window ? calling_window->label() : std::string();
    const auto failed =
        webview ? webview->print_with_dialog(*setup, parent, [answers = std::move(answers)](bool print) { answers.send(print); },
                                             forward_reports(std::move(reports), "Print failed: "))
                : std::optional<std::string>("the document has no webview");
    if (failed) return ApiResponse::failure(fmt::format("Could not access the document: {}", *failed));
    const auto chosen = answer_wait.receive();  // the user may take as long as needed
    if (!chosen) return ApiResponse::failure("The print dialog closed unexpectedly");
    if (!*chosen) return ApiResponse::failure("Print job canceled");
    return answer(wait_print_result(results, document_waits::print_result(), kNoReply));
}

// Finding no printer is not an error here: the answer is a success with an empty list, also when
// the lpstat query fails.
ApiResponse printer_list() { return ApiResponse::success_with(list_printers()); }

}  // namespace tamrik::print_service
