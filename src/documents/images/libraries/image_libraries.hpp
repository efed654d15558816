// The codec libraries that the image commands open on first use rather than link (see
// support/memory/shared_library.hpp): nothing else in the process loads them, so linked they would stay resident in
// every idle shell, libtiff with its JBIG and LERC libraries. The codecs that WebKit links anyway (PNG,
// JPEG, WebP) are linked as usual: opening them later would save nothing. Each codec's entry point
// checks `error` before its first call.
#pragma once

#include <gif_lib.h>
#include <tiffio.h>

#include <string>

#include "support/memory/shared_library.hpp"

#define TAMRIK_TIFF_FUNCTIONS(X)                                                                           \
    X(TIFFClientOpenExt) X(TIFFClose) X(TIFFOpenOptionsAlloc) X(TIFFOpenOptionsFree)                       \
    X(TIFFOpenOptionsSetMaxSingleMemAlloc) X(TIFFOpenOptionsSetErrorHandlerExtR)                           \
    X(TIFFOpenOptionsSetWarningHandlerExtR) X(TIFFGetField) X(TIFFGetFieldDefaulted) X(TIFFSetField)       \
    X(TIFFIsTiled) X(TIFFTileSize) X(TIFFReadTile) X(TIFFScanlineSize) X(TIFFReadScanline)                 \
    X(TIFFWriteScanline) X(TIFFWriteDirectory) X(TIFFDefaultStripSize) X(TIFFRGBAImageOK)                  \
    X(TIFFReadRGBAImageOriented) X(TIFFStripSize)

#define TAMRIK_GIF_FUNCTIONS(X)                                                                            \
    X(DGifOpen) X(DGifCloseFile) X(DGifGetRecordType) X(DGifGetExtension) X(DGifGetExtensionNext)          \
    X(DGifGetImageDesc) X(DGifGetLine) X(EGifOpen) X(EGifCloseFile) X(EGifSetGifVersion)                   \
    X(EGifPutScreenDesc) X(EGifGCBToExtension) X(EGifPutExtension) X(EGifPutImageDesc) X(EGifPutLine)      \
    X(GifMakeMapObject) X(GifFreeMapObject) X(GifQuantizeBuffer) X(GifErrorString)

namespace tamrik::image {

// The major versions are the ones of the headers compiled against.
TAMRIK_LIBRARY_TABLE(TiffLibrary, libtiff, "libtiff.so.6", "TIFF codec", TAMRIK_TIFF_FUNCTIONS)
TAMRIK_LIBRARY_TABLE(GifLibrary, giflib, "libgif.so.7", "GIF codec", TAMRIK_GIF_FUNCTIONS)

}  // namespace tamrik::image
