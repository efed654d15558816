// Page geometry: paper names, length texts in every unit with the rounding and the clamp, the margins
// record in millimetres, the orientation text and the room check of printing and PDF output.
#include <gtest/gtest.h>

#include "documents/word/page_geometry.hpp"

namespace tamrik::page_geometry {
namespace {

// This text ends the error for each refused paper name and is compared whole, so a change to the
// order or spelling of the names must be made here as well.
const std::string kPaperList = "use one of A3, A4, A5, B5, Letter, Legal, Tabloid, Executive";

// The refused text is put between the quotes exactly as given, spaces and odd bytes included, so
// an empty text yields ''.
std::string invalid_margin(const std::string& text) {
    return "Invalid margin '" + text + "': use a length such as '20mm', '2cm', '0.5in' or '36pt'";
}

TEST(PageSize, EveryPaperAndExactNamesOnly) {
    struct Case {
        std::string name;
        // Sizes are in twips, 1440 to the inch, with the page upright: Letter is 8.5 by 11 inches,
        // so 12240 by 15840.
        std::uint32_t width, height;  // 0: rejected
    } cases[] = {
        {"A3", 16838, 23811},     {"A4", 11906, 16838},     {"A5", 8391, 11906},        {"B5", 9979, 14175},
        {"Letter", 12240, 15840}, {"Legal", 12240, 20160},  {"Tabloid", 15840, 24480}, {"Executive", 10440, 15120},
        {"a4", 0, 0},             {" A4", 0, 0},            {"A4 ", 0, 0},              {"letter", 0, 0},
        {"", 0, 0},               {"A6", 0, 0},             {"LETTER", 0, 0},
    };
    for (const auto& c : cases) {
        const auto size = page_size_twips(c.name);
        if (c.width == 0) {
            // Ends the test when a name is wrongly accepted, since the next line reads an error
            // that would not exist.
            ASSERT_FALSE(size) << c.name;
            EXPECT_EQ(size.error().text, "Unsupported page_size '" + c.name + "': " + kPaperList);
        } else {
            ASSERT_TRUE(size) << c.name;
            EXPECT_EQ(*size, (PaperTwips{c.width, c.height})) << c.name;
        }
    }
}

// Results are rounded to the nearest whole twip with halves going up: 0.025pt is 0.5 twips and
// gives 1, 0.024pt is 0.48 and gives 0, 1.5px is 22.5 and gives 23. A digit may be missing on one
// side of the point, and leading zeros are harmless.
TEST(Length, UnitsRoundingAndClamp) {
    struct Case {
        std::string text;
        std::uint32_t twips;
    } cases[] = {
        {"20mm", 1134},  {"2cm", 1134},    {"0.5in", 720},   {"36pt", 720},   {"96px", 1440},  {"2.54cm", 1440},
        {"0mm", 0},      {".5in", 720},    {"5.pt", 100},    {"1in", 1440},   {"10mm", 567},   {"0.025pt", 1},
        {"0.024pt", 0},  {"1.5px", 23},    {"0.1mm", 6},     {"007mm", 397},  {"7.4cm", 4195}, {"7.5cm", 4252},
        // 2982616.1777... inches would be 4294967295.9 twips: clamped, as is any longer digit string.
        {"2982616.2in", 4294967295u},
        {"99999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
         "99999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
         "99999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
         "9999999999999999999999mm",
         4294967295u},
    };
    for (const auto& c : cases) {
        const auto twips = parse_length_twips(c.text);
        ASSERT_TRUE(twips) << c.text << ": " << twips.error().text;
        EXPECT_EQ(*twips, c.twips) << c.text;
    }
}

TEST(Length, RejectedTextsAreQuotedUnchanged) {
    // The list holds wrong case, missing or unknown units, signs, exponents and blanks, among them
    // a no-break space and a zero-width space written as their UTF-8 bytes. None of these may be
    // trimmed away or repaired.
    for (const std::string text : {"20MM", "20 mm", " 20mm", "20", "mm", "-5mm", "1e3mm", "20mmm", "", ".mm", "1.2.3cm",
                                   "+5mm", "20mm ", "20Mm", "5\xC2\xA0mm", "20\xE2\x80\x8Bmm", "2,5cm", "."}) {
        const auto twips = parse_length_twips(text);
        ASSERT_FALSE(twips) << text;
        EXPECT_EQ(twips.error().text, invalid_margin(text));
    }
}

TEST(Margins, DefaultsConversionAndFirstFailingSide) {
    // Turns whole twips back into millimetres, so the expected values carry the same rounding as
    // the tested ones: 20mm becomes 1134 twips, which is 20.0025 mm.
    auto mm = [](std::uint32_t twips) { return twips * 25.4 / 1440; };
    struct Case {
        std::optional<PageMargins> margins;
        MarginsMm expected;
        std::string error;
    } cases[] = {
        {std::nullopt, {10.0, 10.0, 10.0, 10.0}, ""},
        {PageMargins{}, {10.0, 10.0, 10.0, 10.0}, ""},
        {PageMargins{"1in", {}, {}, {}}, {25.4, 10.0, 10.0, 10.0}, ""},
        {PageMargins{"10mm", "20mm", "2cm", "36pt"}, {mm(567), mm(1134), mm(1134), 12.7}, ""},
        {PageMargins{"0mm", {}, {}, "0.5in"}, {0.0, 10.0, 10.0, 12.7}, ""},
        {PageMargins{{}, "x", {}, "y"}, {}, invalid_margin("x")},
        {PageMargins{"1in", {}, "bad", "worse"}, {}, invalid_margin("bad")},
        {PageMargins{"", {}, {}, {}}, {}, invalid_margin("")},
    };
    for (const auto& c : cases) {
        // An absent record and a record with absent sides both give 10 mm per side. Where two
        // sides are bad, as with "x" and "y", the error names the earlier one in record order.
        const auto got = page_margins_mm(c.margins);
        // Even the case with an empty side text has a non-empty error here, because
        // invalid_margin("") still returns the full message.
        if (!c.error.empty()) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().text, c.error);
            continue;
        }
        ASSERT_TRUE(got) << got.error().text;
        for (std::size_t i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ((*got)[i], c.expected[i]) << i;
    }
    // The value carries the rounding to whole twips.
    EXPECT_DOUBLE_EQ((*page_margins_mm(PageMargins{"10mm", {}, {}, {}}))[0], 10.00125);
    EXPECT_DOUBLE_EQ((*page_margins_mm(PageMargins{"20mm", {}, {}, {}}))[0], 20.0025);
}

TEST(Orientation, ExactTextsOnly) {
    // Absence means portrait, whereas an empty text is a value like others and is refused below.
    EXPECT_EQ(*parse_landscape(std::nullopt), false);
    EXPECT_EQ(*parse_landscape("portrait"), false);
    EXPECT_EQ(*parse_landscape("landscape"), true);
    for (const std::string text : {"Landscape", "PORTRAIT", " landscape", "", "landscape "}) {
        const auto got = parse_landscape(text);
        ASSERT_FALSE(got) << text;
        EXPECT_EQ(got.error().text, "Unsupported orientation '" + text + "': use 'portrait' or 'landscape'");
    }
}

TEST(Room, SumsAgainstTheTurnedPage) {
    const auto letter = *page_size_twips("Letter");
    const auto a5 = *page_size_twips("A5");
    // In millimetres Letter is 215.9 by 279.4 and A5 about 148.01 by 210.01.
    const double lw = twips_to_mm(letter.width), lh = twips_to_mm(letter.height);
    const double aw = twips_to_mm(a5.width), ah = twips_to_mm(a5.height);
    auto sides = [](const char* left_right, const char* top_bottom) {
        // The result is dereferenced unchecked, so only valid length texts may be passed. The
        // first and third places are top and bottom, the second and fourth the sides.
        return *page_margins_mm(PageMargins{top_bottom, left_right, top_bottom, left_right});
    };
    struct Case {
        double width, height;
        MarginsMm margins;
        bool landscape;
        bool fits;
    } cases[] = {
        {lw, lh, sides("140mm", "10mm"), true, false},   // 279.9997 mm across, not below 279.4
        {lw, lh, sides("140mm", "10mm"), false, false},
        {lw, lh, sides("110mm", "10mm"), true, true},    // 219.992 mm across 279.4
        {lw, lh, sides("110mm", "10mm"), false, false},  // 219.992 mm across 215.9
        {aw, ah, sides("80mm", "10mm"), false, false},   // 159.985 mm across 148.01
        {aw, ah, sides("80mm", "10mm"), true, true},     // ... across 210.01
        {aw, ah, sides("10mm", "100mm"), false, true},
        {aw, ah, sides("10mm", "80mm"), true, false},    // top and bottom against the turned height, 148.01
        {100.0, 100.0, MarginsMm{50.0, 10.0, 50.0, 10.0}, false, false},  // equality leaves no room
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        // Width and height are passed upright in both orientations, and the flag alone turns the
        // page. Swapping them here too would turn it twice.
        const auto failed = check_room_mm(c.width, c.height, c.margins, c.landscape);
        // An error means no room, so an empty result is the one that fits. Sums must stay below
        // the page: 50 + 50 across 100 is refused.
        EXPECT_EQ(!failed, c.fits) << "case " << i;
        if (failed) {
            EXPECT_EQ(failed->text, "The margins leave no room for content on this page");
        }
    }
}

}  // namespace
}  // namespace tamrik::page_geometry
