#include "desktop/document_window.hpp"

#include <unistd.h>

#include <atomic>

#include <fmt/format.h>

#include "desktop/document_waits.hpp"
#include "support/io/file_system.hpp"
#include "support/io/new_file.hpp"
#include "support/threads/channel.hpp"
#include "support/url/file_url.hpp"

namespace tamrik::document_window {
namespace {

// Shared by printing and PDF output; never reset, so labels and file names stay distinct for the process.
std::atomic<std::uint64_t> document_counter{1};

struct Loaded {};

}  // namespace

void DocumentWindow::close() {
    if (window_) window_->destroy();
    window_.reset();
    file_.reset();
    path_.clear();
}

Result<std::unique_ptr<DocumentWindow>> open_document_window(window_shell::App& app, const std::string& html,
                                                             const std::string& folder, const std::string& prefix) {
    const std::uint64_t n = document_counter.fetch_add(1);
    const std::string base = fs::join(folder, fmt::format(".{}-{}-{}", prefix, ::getpid(), n));
    auto file = TemporaryFile::write(base, ".html", html + kPrintStyle);
    if (!file) return Failure{fmt::format("Failed to write temporary HTML file: {}", file.error().text)};
    // From here on the document owns the file: every failure removes it.
    auto document = std::make_unique<DocumentWindow>(std::move(*file));

    auto channel = Channel<Loaded>::make();
    auto& loaded = channel.first;
    auto& load_wait = channel.second;
    const auto url = file_url(document->path());
    if (!url) return Failure{"Invalid file path"};

    window_shell::WindowOptions options;
    options.label = fmt::format("document-{}", n);
    options.url = *url;
    options.visible = false;
    options.takes_focus = false;
    options.in_taskbar = false;
    options.scripts = false;
    options.on_page_load = [sender = loaded](window_shell::Webview&, const window_shell::PageLoadEvent& event) {
        if (event.kind == window_shell::PageLoadEvent::Kind::Finished) sender.send(Loaded{});
    };
    loaded = Channel<Loaded>::Sender(nullptr);  // only the handler holds the sending end now
    std::string error;
    auto window = app.create_window(std::move(options), &error);
    if (!window) return Failure{fmt::format("Could not open the document: {}", error)};
    document->set_window(std::move(window));

    if (!load_wait.receive_until(std::chrono::steady_clock::now() + document_waits::page_load()))
        return Failure{"The document did not finish loading"};  // the document closes as it goes
    return document;
}

}  // namespace tamrik::document_window
