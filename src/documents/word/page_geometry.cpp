/*
 * Reads paper names, lengths and orientations given as text and turns them into numbers, refusing
 * what it does not recognise with a message that names the accepted forms. Lengths are parsed to
 * whole twips, 1440 to the inch, and margins wanted in millimetres go through that same parser and
 * are converted back, so both units accept the same input.
 */
#include "documents/word/page_geometry.hpp"

#include <cmath>
#include <string_view>

#include <fmt/format.h>

namespace tamrik::page_geometry {
namespace {

struct Paper {
    std::string_view name;
    PaperTwips size;
};

// Sizes are in twips and upright, width before height; callers turn them for landscape.
constexpr Paper kPapers[] = {
    {"A3", {16838, 23811}},     {"A4", {11906, 16838}},     {"A5", {8391, 11906}},     {"B5", {9979, 14175}},
    {"Letter", {12240, 15840}}, {"Legal", {12240, 20160}},  {"Tabloid", {15840, 24480}}, {"Executive", {10440, 15120}},
};

struct Unit {
    std::string_view name;
    double twips;
};

// Twips in one of each unit. A px is 15 because 96 of them make an inch.
constexpr Unit kUnits[] = {
    {"mm", 1440.0 / 25.4}, {"cm", 1440.0 / 2.54}, {"in", 1440.0}, {"pt", 20.0}, {"px", 15.0},
};

// The largest 32-bit unsigned value, which a double holds exactly.
constexpr double kMaxTwips = 4294967295.0;

std::string paper_names() {
    std::string names;
    for (const auto& paper : kPapers) {
        if (!names.empty()) names += ", ";
        names += paper.name;
    }
    return names;
}

bool is_number_char(char c) { return (c >= '0' && c <= '9') || c == '.'; }

// Digits with at most one point and at least one digit.
std::optional<double> read_decimal(std::string_view digits) {
    std::size_t points = 0, figures = 0;
    // The conditional picks which counter to raise. "1.2.3" fails for its two points and "." for
    // having no digit.
    for (char c : digits) (c == '.' ? points : figures) += 1;
    if (points > 1 || figures == 0) return std::nullopt;
    // Every character is a digit or the point, so strtod reads all of it (no sign, exponent or space).
    return std::strtod(std::string(digits).c_str(), nullptr);
}

}  // namespace

// Names match exactly, case included, so "a4" is refused.
Result<PaperTwips> page_size_twips(const std::string& name) {
    for (const auto& paper : kPapers)
        if (paper.name == name) return paper.size;
    return Failure{fmt::format("Unsupported page_size '{}': use one of {}", name, paper_names())};
}

Result<std::uint32_t> parse_length_twips(const std::string& text) {
    const auto invalid = [&] {
        return Failure{fmt::format("Invalid margin '{}': use a length such as '20mm', '2cm', '0.5in' or '36pt'", text)};
    };
    // Splits the text where the number ends: "2cm" gives 2 and "cm", then 2 * 1440 / 2.54 =
    // 1133.86, rounded to 1134. A bare "20" has no unit and fails, and so does "20 mm", whose unit
    // would be " mm". A sign is no number character, so "-5mm" leaves an unknown unit and no
    // negative length gets through.
    std::size_t split = 0;
    while (split < text.size() && is_number_char(text[split])) ++split;
    if (split == text.size()) return invalid();
    const std::string_view unit_text = std::string_view(text).substr(split);
    const Unit* unit = nullptr;
    for (const auto& u : kUnits)
        if (u.name == unit_text) unit = &u;
    if (!unit) return invalid();
    const auto number = read_decimal(std::string_view(text).substr(0, split));
    if (!number) return invalid();
    // std::round rounds half away from zero; an overflowing digit string reads as infinity and clamps.
    const double twips = std::round(*number * unit->twips);
    // Clamping has to come before the cast, because converting a double outside the target's range
    // is undefined.
    if (!(twips < kMaxTwips)) return static_cast<std::uint32_t>(kMaxTwips);
    return static_cast<std::uint32_t>(twips);
}

double twips_to_mm(std::uint32_t twips) { return static_cast<double>(twips) * 25.4 / 1440.0; }

Result<MarginsMm> page_margins_mm(const std::optional<PageMargins>& margins) {
    // Sides run top, right, bottom, left, the order check_room_mm unpacks. A side not given keeps
    // the default. Passing through whole twips shifts values slightly: "20mm" comes back as
    // 20.0025.
    MarginsMm out{kDefaultMarginMm, kDefaultMarginMm, kDefaultMarginMm, kDefaultMarginMm};
    if (!margins) return out;
    const std::optional<std::string>* sides[] = {&margins->top, &margins->right, &margins->bottom, &margins->left};
    for (std::size_t i = 0; i < 4; ++i) {
        if (!*sides[i]) continue;
        auto twips = parse_length_twips(**sides[i]);
        if (!twips) return twips.error();
        out[i] = twips_to_mm(*twips);
    }
    return out;
}

Result<bool> parse_landscape(const std::optional<std::string>& orientation) {
    if (!orientation || *orientation == "portrait") return false;
    if (*orientation == "landscape") return true;
    return Failure{fmt::format("Unsupported orientation '{}': use 'portrait' or 'landscape'", *orientation)};
}

Status check_room_mm(double width_mm, double height_mm, const MarginsMm& margins, bool landscape) {
    // Takes the upright size and turns it itself: on 210 by 297 paper, left and right margins
    // totalling 250 fit in landscape but not in portrait. An empty status means there is room.
    const double across = landscape ? height_mm : width_mm;
    const double down = landscape ? width_mm : height_mm;
    const auto [top, right, bottom, left] = margins;
    if (left + right >= across || top + bottom >= down)
        return Failure{"The margins leave no room for content on this page"};
    return std::nullopt;
}

}  // namespace tamrik::page_geometry
