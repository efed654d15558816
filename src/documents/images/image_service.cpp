/*
 * Carries out the image commands on the blocking pool: decode the input, then either gather facts
 * about it or write it out again through the atomic save. Failures inside the work are copied out
 * of the lambda as text, and that text becomes a Rejection once the pool has answered. Convert and
 * resize share write_image for this, while image_info follows the same pattern itself because it
 * answers with a record.
 */
#include "documents/images/image_service.hpp"

#include <sys/stat.h>

#include <array>

#include <fmt/format.h>

#include "core/logging.hpp"
#include "documents/images/decode/image_decode.hpp"
#include "documents/images/image_fit.hpp"
#include "documents/images/image_save.hpp"
#include "documents/images/pixels/image_resample.hpp"
#include "support/io/file_system.hpp"
#include "support/io/os_error.hpp"
#include "support/text/ascii.hpp"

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
// Extensions are stored in lower case and without a dot, the form format_name compares against. An
// extension missing here, such as tiff, is reported as "Unknown".
constexpr std::array<FormatName, 7> kFormatNames = {{
    {"jpg", "JPEG"}, {"jpeg", "JPEG"}, {"png", "PNG"}, {"gif", "GIF"}, {"bmp", "BMP"}, {"ico", "ICO"}, {"webp", "WEBP"},
}};
constexpr std::string_view kUnknownFormat = "Unknown";

// Runs the work on the blocking pool; its failure text rejects the call, its success answers the output
// path.
template <typename Work>
CommandOutcome write_image(const std::string& output_path, Work work) {
    // Written inside the lambda and read after run_blocking, so this relies on run_blocking
    // returning only when the work has finished.
    std::optional<std::string> rejection;
    ApiResponse response = run_blocking([&]() -> ApiResponse {
        if (Status failed = work()) {
            rejection = failed->text;
            return ApiResponse::failure(failed->text);
        }
        return ApiResponse::success_with(output_path);
    });
    // The failure response built in the lambda is dropped here in favour of the rejection; it
    // merely gives the lambda something to return.
    if (rejection) return Rejection{*rejection};
    return response;
}

constexpr std::string_view kFitNames = "use 'fill', 'cover' or 'inside'";

}  // namespace

// Looks at the name and not the content: "photo.JPG" is lowered to "jpg" and gives "JPEG",
// whatever bytes the file holds.
std::string_view format_name(std::string_view path) {
    auto extension = fs::extension(path);
    if (!extension) return kUnknownFormat;
    std::string lower = ascii::lower(*extension);
    for (const auto& f : kFormatNames)
        if (f.extension == lower) return f.name;
    return kUnknownFormat;
}

// Goes back to the path after decoding, for the file size and again for EXIF. A failed decode or
// stat rejects the call, whereas unreadable EXIF just leaves that field empty.
CommandOutcome image_info(const ImageInfoRequest& request) {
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
            // The error text is taken straight after stat, before another system call can replace
            // the error.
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

CommandOutcome image_convert(const ConvertRequest& request) {
    return write_image(request.output_path, [&]() -> Status {
        // The format is settled before decoding, so an unsupported output costs no decoding work.
        // The input is fully in memory before the save begins.
        auto format = image::output_image_format(request.output_path, request.format);
        if (!format) return format.error();
        auto decoded = image::decode_file(request.input_path);
        if (!decoded) return decoded.error();
        return image::save_image_atomically(*decoded, request.output_path, *format);
    });
}

CommandOutcome image_resize(const ResizeRequest& request) {
    return write_image(request.output_path, [&]() -> Status {
        // An absent fit means "fill", which stretches to the request without keeping proportions.
        const std::string fit_text = request.fit.value_or("fill");
        auto fit = image::fit_named(fit_text);
        if (!fit) return Failure{fmt::format("Unsupported fit '{}': {}", fit_text, kFitNames)};
        // With no explicit format passed, the output path is all there is to choose by.
        auto format = image::output_image_format(request.output_path, std::nullopt);
        if (!format) return format.error();
        auto decoded = image::decode_file(request.input_path);
        if (!decoded) return decoded.error();
        const image::Size size{decoded->width(), decoded->height()};
        const image::Size requested{request.width, request.height};
        // An exact match under "inside" has ratio 1 and is saved without resampling. Matching one
        // side is not enough: 800x400 inside 800x600 also has ratio 1 but still goes through the
        // resampler.
        if (*fit == image::Fit::Inside && size == requested)
            return image::save_image_atomically(*decoded, request.output_path, *format);
        // Source and result are both in memory from here until the source is released below, which
        // is the peak of this command.
        auto resized = image::resample_lanczos3(*decoded, image::fit_window(size, requested, *fit));
        if (!resized) return resized.error();
        *decoded = image::Image();  // the source is not needed while the result is written
        return image::save_image_atomically(*resized, request.output_path, *format);
    });
}

}  // namespace tamrik::image_service
