// The page set-up of a .docx package: paper size, orientation and margins written into the section
// properties of "word/document.xml", every entry copied into a new package that replaces the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "support/expected.hpp"

namespace tamrik::word_page_setup {

struct WordMarginsTwips {
    std::uint32_t top = 0;
    std::uint32_t right = 0;
    std::uint32_t bottom = 0;
    std::uint32_t left = 0;
};

struct WordPageSetup {
    std::uint32_t width = 0;   // twips, after orientation
    std::uint32_t height = 0;  // twips, after orientation
    bool landscape = false;
    std::optional<WordMarginsTwips> margins;
};

// The self-closing w:pgSz element, then w:pgMar when margins are set.
std::string page_elements(const WordPageSetup& setup);

// The main document part with the last section properties given the page elements (or a new section
// properties element before "</w:body>" when it has none). The text is edited as text, not parsed.
std::string edit_document_xml(const std::string& xml, const WordPageSetup& setup);

// Rewrites the package at `path`. The new package is complete before it replaces the file, so a failure
// at any step leaves the file as it was.
Status set_docx_page(const std::string& path, const WordPageSetup& setup);

}  // namespace tamrik::word_page_setup
