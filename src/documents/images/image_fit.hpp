// How a requested size is met: "fill" stretches to it, "cover" scales to cover it and cuts the middle
// piece, "inside" scales to fit within it. Sizes are scaled in double precision, rounded halves away from
// zero, kept at least 1 and at most the largest 32-bit size.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "documents/images/pixels/image_resample.hpp"

namespace tamrik::image {

enum class Fit { Fill, Cover, Inside };

// Compared exactly: "fill", "cover", "inside".
std::optional<Fit> fit_named(std::string_view name);

struct Size {
    std::uint32_t width, height;
    bool operator==(const Size&) const = default;
};

// The whole image scaled by max (cover) or min (inside) of the two ratios; fill gives the request itself.
Size scaled_size(Size image, Size requested, Fit fit);

// What to compute: the scaled size and the piece of it that is kept (all of it but for cover).
ResampleWindow fit_window(Size image, Size requested, Fit fit);

}  // namespace tamrik::image
