// Hidden document windows: an HTML text written to a temporary file and loaded into a window that is
// never shown, so that WebKit can print it. The window and the file belong to the DocumentWindow and go
// with it on every path.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "support/expected.hpp"
#include "support/io/new_file.hpp"
#include "window_shell/app.hpp"

namespace tamrik::document_window {

// Appended to every document: print at 15/16 and no forced break after the last block.
inline constexpr const char* kPrintStyle =
    "<style>@media print { html { zoom: 0.9375 } body > :nth-last-child(1 of :not(style, script)) { break-after: "
    "auto !important; page-break-after: auto !important } }</style>";

class DocumentWindow {
public:
    explicit DocumentWindow(TemporaryFile file) : file_(std::move(file)), path_(file_->path()) {}
    DocumentWindow(const DocumentWindow&) = delete;
    DocumentWindow& operator=(const DocumentWindow&) = delete;
    ~DocumentWindow() { close(); }

    const std::string& path() const { return path_; }
    void set_window(std::shared_ptr<window_shell::Window> window) { window_ = std::move(window); }
    std::shared_ptr<window_shell::Webview> webview() const { return window_ ? window_->webview() : nullptr; }
    // Destroys the window (posted to the main thread, not awaited) and deletes the file; failures are
    // ignored. Later calls do nothing.
    void close();

private:
    std::shared_ptr<window_shell::Window> window_;
    std::optional<TemporaryFile> file_;  // removed by the exit when the process ends first
    std::string path_;
};

// Writes the HTML and the print style to "{folder}/.{prefix}-{pid}-{n}.html" (or a free name beside it),
// opens the hidden window "document-{n}" on it and waits for the page to load (document_waits::page_load).
Result<std::unique_ptr<DocumentWindow>> open_document_window(window_shell::App& app, const std::string& html,
                                                             const std::string& folder, const std::string& prefix);

}  // namespace tamrik::document_window
