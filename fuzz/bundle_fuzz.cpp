// The bundle reader: the trailer checks and the unpacking of a payload (gzip, then tar with PAX records
// and GNU long names) take any bytes and answer assets or an error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/bundle_archive.hpp"
#include "core/bundle_format.hpp"
#include "core/overlay_loader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tamrik;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)overlay_loader::bundle_end_offset(bytes.substr(0, bundle_format::kHeaderWindow), size);
    if (size >= bundle_format::kTrailerSize)
        (void)overlay_loader::read_bundle_trailer(bytes.substr(size - bundle_format::kTrailerSize), size);
    (void)bundle_archive::unpack_payload(bytes);
    return 0;
}
