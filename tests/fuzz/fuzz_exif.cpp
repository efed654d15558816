// The EXIF reader on arbitrary file content: container search, the TIFF structure and the renderings.
#include <cstdint>

#include "documents/images/image_exif.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tamrik::image::Bytes file(data, size);
    if (auto block = tamrik::image::find_exif_block(file))
        if (auto fields = tamrik::image::read_tiff_fields(*block)) (void)tamrik::image::exif_info(*fields);
    if (auto fields = tamrik::image::read_tiff_fields(file)) (void)tamrik::image::exif_info(*fields);
    return 0;
}
