/*
 * Answers a request for an image's facts by decoding the whole file, so a file that cannot be
 * decoded gets a refusal rather than partial facts. image_info does the decoding, the size lookup
 * and the EXIF reading inside run_blocking, and carries a failure's text out through a captured
 * variable. Width, height, colour type and alpha come from the decoded image, whereas the format
 * name comes from the path alone, through format_name.
 */
#include "documents/image_service.hpp"

#include <sys/stat.h>

#include <array>

#include "core/logging.hpp"
#include "documents/image_decode.hpp"
#include "support/file_system.hpp"
#include "support/os_error.hpp"

namespace tamrik::image_service {
namespace {

std::shared_ptr<spdlog::logger> logger() {
    static const auto log = logging::target("image_service");
    return log;
}

struct FormatName {
    std::string_view extension;
    std::string_view name;
};
constexpr std::array<FormatName, 7> kFormatNames = {{
    {"jpg", "JPEG"}, {"jpeg", "JPEG"}, {"png", "PNG"}, {"gif", "GIF"}, {"bmp", "BMP"}, {"ico", "ICO"}, {"webp", "WEBP"},
}};
constexpr std::string_view kUnknownFormat = "Unknown";

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

// Looks the extension up in kFormatNames after lowering its ASCII letters: photo.JPEG gives jpeg
// and then JPEG. A path without an extension, or with one outside the table such as tiff, gives
// Unknown.
std::string_view format_name(std::string_view path) {
    auto extension = fs::extension(path);
    if (!extension) return kUnknownFormat;
    std::string lower = ascii_lower(*extension);
    for (const auto& f : kFormatNames)
        if (f.extension == lower) return f.name;
    return kUnknownFormat;
}

CommandOutcome image_info(const ImageInfoRequest& request) {
    // Set on both failing paths of the lambda and read after run_blocking returns. When it holds
    // text, the outcome is a Rejection and the failure response built in the lambda is dropped.
    std::optional<std::string> rejection;
    ApiResponse response = run_blocking([&]() -> ApiResponse {
        logger()->info("Getting image info: {}", request.input_path);
        auto image = image::decode_file(request.input_path);
        if (!image) {
            rejection = image.error().text;
            return ApiResponse::failure(image.error().text);
        }
        struct stat st;
        if (::stat(request.input_path.c_str(), &st) != 0) {
            rejection = last_os_error_text();
            return ApiResponse::failure(*rejection);
        }
        ImageInfo info;
        info.width = image->width();
        info.height = image->height();
        info.format = std::string(format_name(request.input_path));
        info.file_size = static_cast<std::uint64_t>(st.st_size);
        info.color_type = std::string(image::color_type_name(image->type()));
        info.has_alpha = image::layout(image->type()).alpha;
        *image = image::Image();  // the pixels are not needed any further
        info.exif = image::read_exif_file(request.input_path);
        logger()->info("Image info retrieved: {}x{} {}", info.width, info.height, info.format);
        return ApiResponse::success_with(info);
    });
    if (rejection) return Rejection{*rejection};
    return response;
}

}  // namespace tamrik::image_service
