// The image commands: image_info tells what an image file is (size, format by extension, file size,
// colour type, alpha and EXIF facts); image_convert writes an image file in another format and
// image_resize writes it resampled to a requested size. Failures of the work reject the page's call with
// their text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/command.hpp"
#include "documents/images/image_exif.hpp"

namespace tamrik::image_service {

struct ImageInfoRequest {
    std::string input_path;
};

struct ImageInfo {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string format;
    std::uint64_t file_size = 0;
    std::string color_type;
    bool has_alpha = false;
    std::optional<image::ExifInfo> exif;
};

struct ConvertRequest {
    std::string input_path;
    std::string output_path;
    std::optional<std::string> format;
};

struct ResizeRequest {
    std::string input_path;
    std::string output_path;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<std::string> fit;
};

// The format name the page is told, from the path's extension alone ("Unknown" for any other).
std::string_view format_name(std::string_view path);

CommandOutcome image_info(const ImageInfoRequest& request);
CommandOutcome image_convert(const ConvertRequest& request);
CommandOutcome image_resize(const ResizeRequest& request);

}  // namespace tamrik::image_service

TAMRIK_RECORD(tamrik::image_service::ImageInfoRequest, input_path);
TAMRIK_RECORD(tamrik::image_service::ImageInfo, width, height, format, file_size, color_type, has_alpha, exif);
TAMRIK_RECORD(tamrik::image_service::ConvertRequest, input_path, output_path, format);
TAMRIK_RECORD(tamrik::image_service::ResizeRequest, input_path, output_path, width, height, fit);
