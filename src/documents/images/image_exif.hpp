// The EXIF reader: finds the EXIF block of a file by the container its first bytes show (a bare TIFF file,
// JPEG APP1 "Exif", PNG eXIf, WebP EXIF), reads the TIFF structure inside (IFD0 with the Exif and GPS
// directories hanging from it; the thumbnail's directory is never read) and renders the facts the page is
// told. A fault costs only the part it damages: an entry whose value lies past the end of the block, or a
// pointer of the wrong type, is skipped; an Exif or GPS directory that cannot be read (an offset past the
// end, a loop) is left out; a table cut short is read as far as its entries are whole. Only a block whose
// header or first directory cannot be read is unreadable.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "documents/images/pixels/image_bytes.hpp"
#include "support/json/record.hpp"

namespace tamrik::image {

struct ExifInfo {
    std::optional<std::string> camera_make;
    std::optional<std::string> camera_model;
    std::optional<std::string> datetime;
    std::optional<double> gps_latitude;
    std::optional<double> gps_longitude;
    std::optional<std::string> focal_length;
    std::optional<std::string> iso_speed;
    std::optional<std::string> exposure_time;
    std::optional<std::string> f_number;
    std::optional<std::string> orientation;
};

// The TIFF field types.
enum class ExifType : std::uint16_t {
    Byte = 1, Ascii = 2, Short = 3, Long = 4, Rational = 5, SByte = 6, Undefined = 7,
    SShort = 8, SLong = 9, SRational = 10, Float = 11, Double = 12,
};

// One field's value, decoded by its type: integers, fractions, ASCII strings (split at NUL bytes, the
// closing NUL dropped), floating-point numbers, or undefined bytes.
struct ExifValue {
    ExifType type = ExifType::Undefined;
    std::vector<std::int64_t> integers;
    std::vector<std::pair<std::int64_t, std::int64_t>> fractions;
    std::vector<std::string> strings;
    std::vector<double> reals;
};

enum class ExifDirectory { Primary, Exif, Gps };

// The fields read from a block, by directory and tag.
using ExifFields = std::map<std::pair<ExifDirectory, std::uint16_t>, ExifValue>;

// Reads the fields of a TIFF structure (starting with its byte-order mark); none when its header or first
// directory cannot be read.
std::optional<ExifFields> read_tiff_fields(Bytes tiff);

// The EXIF block (the TIFF structure) inside a file's content; none when the container is not recognised
// or holds no EXIF.
std::optional<Bytes> find_exif_block(Bytes file);

// The page's facts from the fields.
ExifInfo exif_info(const ExifFields& fields);

// The facts of a file, read again from its path; none for any failure.
std::optional<ExifInfo> read_exif_file(const std::string& path);

// Renderings, exposed for their tests.
std::string render_default(const ExifValue& value);
std::string render_decimal(const ExifValue& value);

}  // namespace tamrik::image

TAMRIK_RECORD(tamrik::image::ExifInfo, camera_make, camera_model, datetime, gps_latitude, gps_longitude, focal_length,
              iso_speed, exposure_time, f_number, orientation);
