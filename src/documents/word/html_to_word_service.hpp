// The command html_to_word: HTML from the page to a Word (.docx) or RTF document through pandoc, with the
// paper, orientation and margins asked for.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/command.hpp"
#include "documents/word/word_page_setup.hpp"
#include "support/expected.hpp"
#include "support/json/record.hpp"
#include "window_shell/app.hpp"

namespace tamrik::html_to_word_service {

struct WordMargins {
    std::optional<std::string> top;
    std::optional<std::string> right;
    std::optional<std::string> bottom;
    std::optional<std::string> left;
};

struct WordOptions {
    std::optional<std::string> page_size;
    std::optional<std::string> orientation;
    std::optional<WordMargins> margins;
};

struct HtmlToWordRequest {
    std::string html;
    std::string file_path;
    std::optional<WordOptions> options;
};

// True when the path, lower-cased, ends with ".rtf".
bool is_rtf_path(const std::string& path);

// The page set-up the options ask for, or the page's failure text.
Result<word_page_setup::WordPageSetup> page_setup(const std::optional<WordOptions>& options);

// The RTF header commands of a page set-up: paper, orientation, then the margins when set.
std::string rtf_header(const word_page_setup::WordPageSetup& setup);

// The converter's arguments after its own path.
std::vector<std::string> pandoc_arguments(const std::string& html_path, const std::string& file_path,
                                          const word_page_setup::WordPageSetup& setup);

CommandOutcome html_to_word(std::shared_ptr<window_shell::App> app, HtmlToWordRequest request);

}  // namespace tamrik::html_to_word_service

TAMRIK_RECORD(tamrik::html_to_word_service::WordMargins, top, right, bottom, left);
TAMRIK_RECORD(tamrik::html_to_word_service::WordOptions, page_size, orientation, margins);
TAMRIK_RECORD(tamrik::html_to_word_service::HtmlToWordRequest, html, file_path, options);
