/*
 * Turns an image size, a requested size and a fit into the window to resample. scaled_size applies
 * one ratio to both sides unless the fit is fill, and fit_window takes its result and, for cover,
 * centres the kept piece on the side that overshoots.
 */
#include "documents/images/image_fit.hpp"

#include <algorithm>
#include <cmath>

namespace tamrik::image {
namespace {

constexpr double kLargest = 4294967295.0;

// round() of a positive scaled side, at least 1 and at most the largest 32-bit value.
std::uint32_t side(double scaled) {
    const double rounded = std::round(scaled);
    // Negated so that NaN, which fails the comparison, also gives 1.
    if (!(rounded >= 1.0)) return 1;
    return rounded >= kLargest ? static_cast<std::uint32_t>(kLargest) : static_cast<std::uint32_t>(rounded);
}

}  // namespace

std::optional<Fit> fit_named(std::string_view name) {
    if (name == "fill") return Fit::Fill;
    if (name == "cover") return Fit::Cover;
    if (name == "inside") return Fit::Inside;
    return std::nullopt;
}

Size scaled_size(Size image, Size requested, Fit fit) {
    if (fit == Fit::Fill) return requested;
    const double w = image.width, h = image.height;
    const double across = requested.width / w, down = requested.height / h;
    double ratio = fit == Fit::Cover ? std::max(across, down) : std::min(across, down);
    // 0/0 makes across NaN, and std::max and std::min then return it as their first argument; a
    // NaN in down is passed over by the same rule.
    if (std::isnan(across)) ratio = down;
    const double sw = std::round(w * ratio), sh = std::round(h * ratio);
    if (sw > kLargest) return {static_cast<std::uint32_t>(kLargest), side(h * kLargest / w)};
    if (sh > kLargest) return {side(w * kLargest / h), static_cast<std::uint32_t>(kLargest)};
    return {side(w * ratio), side(h * ratio)};
}

ResampleWindow fit_window(Size image, Size requested, Fit fit) {
    const Size scaled = scaled_size(image, requested, fit);
    ResampleWindow window{scaled.width, scaled.height, 0, 0, scaled.width, scaled.height};
    if (fit != Fit::Cover) return window;
    const auto sw = static_cast<std::uint64_t>(scaled.width), sh = static_cast<std::uint64_t>(scaled.height);
    // Compares the proportions without dividing. A 2000x1000 image covering 300x300 scales to
    // 600x300: 300*300 is not above 600*300, so x becomes (600-300)/2 = 150.
    if (sh * requested.width > sw * requested.height)
        window.y = static_cast<std::uint32_t>(sh > requested.height ? (sh - requested.height) / 2 : 0);
    else
        window.x = static_cast<std::uint32_t>(sw > requested.width ? (sw - requested.width) / 2 : 0);
    window.width = static_cast<std::uint32_t>(std::min<std::uint64_t>(requested.width, sw - window.x));
    window.height = static_cast<std::uint32_t>(std::min<std::uint64_t>(requested.height, sh - window.y));
    return window;
}

}  // namespace tamrik::image
