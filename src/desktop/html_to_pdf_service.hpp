// The command html_to_pdf: HTML from the page to a PDF file through a hidden document window and GTK's
// print-to-file printer.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/types.hpp"
#include "documents/word/page_geometry.hpp"
#include "support/expected.hpp"
#include "support/json/record.hpp"
#include "window_shell/app.hpp"

namespace tamrik::html_to_pdf_service {

struct PdfOptions {
    std::optional<std::string> page_size;
    std::optional<std::string> orientation;
    std::optional<page_geometry::PageMargins> margins;
};

struct HtmlToPdfRequest {
    std::string html;
    std::string file_path;
    std::optional<PdfOptions> options;
};

// The path joined to the current folder when relative, without "." components or repeated separators;
// ".." stays. The file system is not consulted.
Result<std::string> absolute_path(const std::string& path);

// The file name without its extension: the text before the last point, or the whole name when it has
// no point or starts with its only one; empty when the path has no file name.
std::string file_stem(const std::string& path);

ApiResponse html_to_pdf(std::shared_ptr<window_shell::App> app, HtmlToPdfRequest request);

}  // namespace tamrik::html_to_pdf_service

TAMRIK_RECORD(tamrik::html_to_pdf_service::PdfOptions, page_size, orientation, margins);
TAMRIK_RECORD(tamrik::html_to_pdf_service::HtmlToPdfRequest, html, file_path, options);
