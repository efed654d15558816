/*
 * Compares the leading bytes with a fixed pattern chosen by the declared format, and returns
 * either a failure sentence or nothing.
 */
#include "documents/images/decode/image_signature.hpp"

namespace tamrik::image {

// `head` must hold the file's first 16 bytes, or the whole file if shorter: a valid farbfeld file
// cut to its 8 signature bytes would be refused.
Status check_signature(InputFormat format, Bytes head) {
    switch (format) {
        case InputFormat::Png:
            if (!starts_with(head, "\x89PNG\r\n\x1a\n")) return Failure{"the data is not a PNG file (no PNG signature)"};
            break;
        case InputFormat::Gif:
            if (!starts_with(head, "GIF87a") && !starts_with(head, "GIF89a"))
                return Failure{"the data is not a GIF file (no GIF signature)"};
            break;
        case InputFormat::Bmp:
            if (!starts_with(head, "BM")) return Failure{"the data is not a BMP file (no BM signature)"};
            break;
        case InputFormat::Pnm:
            // The size test comes first so that a one-byte or empty head is refused before head[1]
            // is read; "P6" passes, "P8" does not.
            if (head.size() < 2 || head[0] != 'P' || head[1] < '1' || head[1] > '7')
                return Failure{"the data is not a PNM file (no P1 to P7 signature)"};
            break;
        case InputFormat::Hdr:
            if (!starts_with(head, "#?")) return Failure{"the data is not a Radiance HDR file (no #? signature)"};
            break;
        case InputFormat::Exr:
            // The magic number is four bytes; a file shorter than its version field is no OpenEXR file either.
            if (head.size() < 8 || !starts_with(head, "\x76\x2f\x31\x01"))
                return Failure{"the data is not an OpenEXR file (no OpenEXR magic number)"};
            break;
        case InputFormat::Farbfeld:
            // The signature and the two sizes.
            if (head.size() < 16 || !starts_with(head, "farbfeld"))
                return Failure{"the data is not a farbfeld file (no farbfeld signature)"};
            break;
        // Even an empty head passes for these; decode_tiff and decode_webp, for instance, test
        // their headers themselves.
        case InputFormat::Jpeg:
        case InputFormat::Webp:
        case InputFormat::Tiff:
        case InputFormat::Tga:
        case InputFormat::Ico:
        case InputFormat::Qoi:
            break;
    }
    // A format without a case above would also end here, and so pass unchecked.
    return std::nullopt;
}

}  // namespace tamrik::image
