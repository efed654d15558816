// The bytes a file of some formats must start with, checked on the first bytes alone: a file that is no
// such image is refused before it is read whole, however large it is. The decoders make the same check.
#pragma once

#include <cstddef>

#include "documents/images/decode/image_decode.hpp"

namespace tamrik::image {

// The most bytes a check looks at.
inline constexpr std::size_t kSignatureBytes = 16;

// The decoder's refusal of data that does not start as the format must; none when it does, and for the
// formats whose libraries make this check themselves (JPEG, WebP, TIFF, QOI, TGA, ICO).
Status check_signature(InputFormat format, Bytes head);

}  // namespace tamrik::image
