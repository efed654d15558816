// image-fixture-writer PATH RGB|RGBA|FLOAT-TIFF: writes a 5 x 3 image of 32-bit floats for the image tests,
// with the formats' own libraries (nothing else on this machine writes them): an OpenEXR file (RGB or RGBA)
// or an RGB float TIFF. Red x / 4, green y / 2, blue 0.25 and (RGBA) alpha 0.5.
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>

#include <tiffio.h>

#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    if (std::strcmp(argv[2], "FLOAT-TIFF") == 0) {
        TIFF* tiff = TIFFOpen(argv[1], "w");
        if (!tiff) return 1;
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 5);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 3);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 32);
        TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        for (std::uint32_t y = 0; y < 3; ++y) {
            float row[15];
            for (int x = 0; x < 5; ++x) row[x * 3] = x / 4.0f, row[x * 3 + 1] = y / 2.0f, row[x * 3 + 2] = 0.25f;
            if (TIFFWriteScanline(tiff, row, y, 0) < 0) return 1;
        }
        TIFFClose(tiff);
        return 0;
    }
    const bool alpha = std::strcmp(argv[2], "RGBA") == 0;
    const int w = 5, h = 3, n = alpha ? 4 : 3;
    std::vector<float> pixels(static_cast<std::size_t>(w * h * n));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = &pixels[static_cast<std::size_t>((y * w + x) * n)];
            p[0] = x / 4.0f, p[1] = y / 2.0f, p[2] = 0.25f;
            if (alpha) p[3] = 0.5f;
        }
    Imf::Header header(w, h);
    const char* names[] = {"R", "G", "B", "A"};
    Imf::FrameBuffer frame;
    for (int c = 0; c < n; ++c) {
        header.channels().insert(names[c], Imf::Channel(Imf::FLOAT));
        frame.insert(names[c], Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(&pixels[static_cast<std::size_t>(c)]),
                                          sizeof(float) * n, sizeof(float) * n * w));
    }
    Imf::OutputFile file(argv[1], header);
    file.setFrameBuffer(frame);
    file.writePixels(h);
    return 0;
}
