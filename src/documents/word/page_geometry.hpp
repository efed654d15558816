// Page options in numbers: paper names in twips, length texts in twips, margins records in millimetres,
// the orientation text, and the room checks. Pure functions: no files, no logs, no state. Their failure
// texts are meant for the page and are passed on unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "support/expected.hpp"
#include "support/json/record.hpp"

namespace tamrik::page_geometry {

// The margins of the printing and PDF requests: each side an optional length text such as "20mm".
struct PageMargins {
    std::optional<std::string> top;
    std::optional<std::string> right;
    std::optional<std::string> bottom;
    std::optional<std::string> left;
};

struct PaperTwips {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PaperTwips&) const = default;
};

// Millimetres in the order top, right, bottom, left.
using MarginsMm = std::array<double, 4>;

inline constexpr double kDefaultMarginMm = 10.0;

// The portrait size of a paper name ("A3", "A4", "A5", "B5", "Letter", "Legal", "Tabloid", "Executive"),
// matched exactly.
Result<PaperTwips> page_size_twips(const std::string& name);

// A length such as "20mm", "2cm", "0.5in", "36pt" or "96px" in whole twips (rounded half away from zero,
// clamped to the 32-bit range).
Result<std::uint32_t> parse_length_twips(const std::string& text);

// The four margins in millimetres; an absent record or side is 10 mm.
Result<MarginsMm> page_margins_mm(const std::optional<PageMargins>& margins);

double twips_to_mm(std::uint32_t twips);

// "portrait" (also when absent) or "landscape", exactly; true for landscape.
Result<bool> parse_landscape(const std::optional<std::string>& orientation);

// The room check of printing and PDF output, on the portrait width and height in millimetres: the margins
// must leave a printable area wider and taller than zero once the page is turned as asked.
Status check_room_mm(double width_mm, double height_mm, const MarginsMm& margins, bool landscape);

}  // namespace tamrik::page_geometry

TAMRIK_RECORD(tamrik::page_geometry::PageMargins, top, right, bottom, left);
