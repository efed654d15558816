/*
 * Turns HTML into a PDF by loading it in a hidden document window and printing that to a file,
 * while the calling thread waits for the engine's report or a time limit. Page options are checked
 * first; then the target folder is created, since the temporary HTML file is written there too. An
 * older PDF is set aside for the length of the print, and success is answered only when a regular
 * file stands at the target path afterwards.
 */
#include "desktop/html_to_pdf_service.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "core/logging.hpp"
#include "desktop/document_waits.hpp"
#include "desktop/document_window.hpp"
#include "desktop/print_service.hpp"
#include "support/io/file_system.hpp"
#include "support/io/os_error.hpp"
#include "support/text/utf8.hpp"
#include "support/url/file_url.hpp"

namespace tamrik::html_to_pdf_service {
namespace {

constexpr const char* kLogTarget = "html_to_pdf_service";

std::shared_ptr<spdlog::logger> log() { return logging::target(kLogTarget); }

bool is_regular_file(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// An older file at the PDF's path is moved aside while the engine works, so that it can never pass for
// the new PDF; it comes back when no new file was written.
class OlderFile {
public:
    OlderFile(std::string path, std::string aside) : path_(std::move(path)) {
        struct stat status {};
        // lstat looks at a link itself, so a link is moved aside and its target stays untouched.
        // aside_ is filled only when the rename worked; empty, it tells the destructor there is
        // nothing to undo.
        if (::lstat(path_.c_str(), &status) == 0 && !S_ISDIR(status.st_mode) && ::rename(path_.c_str(), aside.c_str()) == 0)
            aside_ = std::move(aside);
    }
    OlderFile(const OlderFile&) = delete;
    OlderFile& operator=(const OlderFile&) = delete;
    ~OlderFile() {
        if (aside_.empty()) return;
        // Decided by what stands at the path, not by how the print ended: a regular file there
        // means the older one is deleted, otherwise it is moved back.
        if (is_regular_file(path_)) ::unlink(aside_.c_str());
        else ::rename(aside_.c_str(), path_.c_str());
    }

private:
    std::string path_;
    std::string aside_;
};

}  // namespace

Result<std::string> absolute_path(const std::string& path) {
    if (path.empty()) return Failure{"cannot make an empty path absolute"};
    std::string joined = path;
    if (path.front() != '/') {
        std::vector<char> current(4096);
        while (!::getcwd(current.data(), current.size())) {
            if (errno != ERANGE) return Failure{last_os_error_text()};
            current.resize(current.size() * 2);
        }
        joined = fs::join(current.data(), path);
    }
    std::string out;
    std::size_t start = 0;
    // From /home/u, 'a//./../b.pdf' becomes '/home/u/a/../b.pdf': empty and '.' parts are skipped.
    // Cutting 'a/..' as well could name another place when a is a symbolic link.
    while (start <= joined.size()) {
        std::size_t end = joined.find('/', start);
        if (end == std::string::npos) end = joined.size();
        const std::string_view part(joined.data() + start, end - start);
        if (!part.empty() && part != ".") out += "/" + std::string(part);
        start = end + 1;
    }
    return out.empty() ? std::string("/") : out;
}

std::string file_stem(const std::string& path) {
    const auto name = fs::file_name(path);
    if (!name) return {};
    const auto dot = name->rfind('.');
    const std::string_view stem = dot == std::string_view::npos || dot == 0 ? *name : name->substr(0, dot);
    return utf8::lossy(stem);
}

ApiResponse html_to_pdf(std::shared_ptr<window_shell::App> app, HtmlToPdfRequest request) {
    log()->info("Converting HTML to PDF: {}", request.file_path);
    const PdfOptions options = request.options.value_or(PdfOptions{});
    // The last argument asks for a paper even when the request names none, so setup->paper is set
    // and may be dereferenced below.
    auto setup = print_service::page_setup(options.page_size, options.orientation, options.margins, true);
    if (!setup) return ApiResponse::failure(setup.error().text);
    // The PDF's paper is always a custom one of the asked size.
    setup->paper->gtk_name.clear();
    setup->paper->name = "tamrik";
    const auto absolute = absolute_path(request.file_path);
    if (!absolute) return ApiResponse::failure(fmt::format("Invalid file path: {}", absolute.error().text));

    const auto fail = [](const std::string& error) {
        const std::string text = fmt::format("PDF generation failed: {}", error);
        log()->error("{}", text);
        return ApiResponse::failure(text);
    };
    const auto folder = fs::parent(*absolute);
    if (!folder) return fail("Invalid file path");
    if (auto failed = fs::create_dir_all(*folder)) return fail(fmt::format("Failed to create directory: {}", failed->text));
    // The engine would replace a pipe or a device at the path with a regular file.
    if (auto refused = fs::check_write_target(*absolute)) return fail(refused->text);

    auto document = document_window::open_document_window(*app, request.html, *folder, file_stem(*absolute));
    if (!document) return fail(document.error().text);
    const auto url = file_url(*absolute);
    if (!url) return fail("Invalid file path");
    {
        // The aside name is built on the temporary HTML file's, which lies in the same folder, so
        // the rename stays within that folder. The inner block ends this object's life before
        // success is logged and answered.
        const OlderFile older(*absolute, (*document)->path() + ".previous");
        auto [reports, results] = print_service::PrintResultChannel::make();
        window_shell::PrintSettings settings;
        settings.file_printer = true;
        settings.output_file_format = "pdf";
        settings.output_uri = *url;
        const auto webview = (*document)->webview();
        // The returned text tells only that the job could not be handed over; the engine's own
        // outcome arrives through the channel. The prefix is empty because fail adds one.
        const auto undelivered = webview ? webview->print(*setup, settings, print_service::forward_reports(std::move(reports), ""))
                                         : std::optional<std::string>("the document has no webview");
        if (undelivered) return fail(fmt::format("Could not access the document: {}", *undelivered));
        if (auto failed = print_service::wait_print_result(results, document_waits::print_result(),
                                                           "The engine did not finish the PDF"))
            return fail(failed->text);
        (*document)->close();
        // A report without a failure is not enough: an engine that ended quietly without writing
        // is caught here, and the older file comes back.
        if (!is_regular_file(*absolute)) return fail("The engine did not write the file");
    }
    const std::string done = fmt::format("PDF generated successfully: {}", request.file_path);
    log()->info("{}", done);
    return ApiResponse::success_with(done);
}

}  // namespace tamrik::html_to_pdf_service
