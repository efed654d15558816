/*
 * Finds the Exif block inside a TIFF, JPEG, PNG or WebP file, reads a small set of its fields and
 * renders them as text or degrees. The block is itself a small TIFF: its primary directory is read
 * first and yields the offsets of the Exif and GPS directories, which are read next into the same
 * field map. Rendering then works from that map alone. Raw bytes are passed along as views, so the
 * file content must stay alive until the fields have been read. Missing or damaged data gives
 * empty results, not errors.
 */
#include "documents/images/image_exif.hpp"

#include <charconv>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "support/io/file_system.hpp"

namespace tamrik::image {
namespace {

constexpr std::uint16_t kMake = 271, kModel = 272, kOrientation = 274, kDateTime = 306;
constexpr std::uint16_t kExifPointer = 34665, kGpsPointer = 34853;
constexpr std::uint16_t kExposureTime = 33434, kFNumber = 33437, kIsoSpeed = 34855, kFocalLength = 37386;
constexpr std::uint16_t kGpsLatitudeRef = 1, kGpsLatitude = 2, kGpsLongitudeRef = 3, kGpsLongitude = 4;
// A value larger than this in one of the wanted fields is not a camera's.
constexpr std::uint64_t kLargestValue = 1 << 20;
// The pointer type that newer TIFF writers use for sub-directories.
constexpr std::uint16_t kIfdType = 13;

// Bytes taken by one item of a TIFF field type. Zero marks an unknown type, which makes the caller
// skip the entry because its length cannot be worked out.
unsigned type_size(std::uint16_t type) {
    switch (type) {
        case 1: case 2: case 6: case 7: return 1;
        case 3: case 8: return 2;
        case 4: case 9: case 11: case kIfdType: return 4;
        case 5: case 10: case 12: return 8;
        default: return 0;
    }
}

// Tag numbers are judged together with their directory, because the small GPS numbers have other
// meanings elsewhere.
bool wanted(ExifDirectory dir, std::uint16_t tag) {
    switch (dir) {
        case ExifDirectory::Primary: return tag == kMake || tag == kModel || tag == kOrientation || tag == kDateTime;
        case ExifDirectory::Exif: return tag == kExposureTime || tag == kFNumber || tag == kIsoSpeed || tag == kFocalLength;
        case ExifDirectory::Gps: return tag <= kGpsLongitude && tag >= kGpsLatitudeRef;
    }
    return false;
}

// Reads directories from one TIFF block, which it views without owning. `header` must succeed
// before `directory` is called, as it settles the byte order for all later reads.
class TiffReader {
public:
    explicit TiffReader(Bytes tiff) : tiff_(tiff) {}

    bool header(std::uint32_t& first) {
        // Eight bytes cover the byte order mark and the offset of the first directory. That offset
        // is not checked here; `directory` does it.
        if (tiff_.size() < 8) return false;
        if (starts_with(tiff_, std::string_view("II*\0", 4))) little_ = true;
        else if (starts_with(tiff_, std::string_view("MM\0*", 4))) little_ = false;
        else return false;
        first = u32(4);
        return true;
    }

    // Reads one directory's wanted fields into `out` and notes its sub-directory pointers. A damaged entry
    // (a value past the end of the block, a pointer of the wrong type) is skipped and the others are read;
    // false when the directory itself cannot be read (its offset past the end, a loop), which only loses it.
    bool directory(std::uint32_t offset, ExifDirectory dir, ExifFields& out, std::optional<std::uint32_t>* exif,
                   std::optional<std::uint32_t>* gps) {
        // Offsets are remembered across calls, so an Exif or GPS pointer that leads back to a
        // directory already read is refused too.
        if (!visited_.insert(offset).second) return false;  // a loop
        // The first test keeps the subtraction in the second from wrapping around.
        if (offset > tiff_.size() || tiff_.size() - offset < 2) return false;
        const std::uint64_t table = static_cast<std::uint64_t>(offset) + 2;
        // A table cut short by the end of the block: its whole entries are read, if it has any.
        const std::uint64_t count = std::min<std::uint64_t>(u16(offset), (tiff_.size() - table) / 12);
        // A directory that declares no entries is valid and merely empty; one that declares some
        // but has room for none is a failure.
        if (count == 0 && u16(offset) != 0) return false;
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::size_t entry = static_cast<std::size_t>(table + i * 12);
            const std::uint16_t tag = u16(entry), type = u16(entry + 2);
            const std::uint32_t n = u32(entry + 4);
            const unsigned size = type_size(type);
            if (size == 0) continue;  // a type this reader does not know: the field is skipped
            // Computed in 64 bits, since a 32-bit count times 8 could overflow and slip past the
            // range checks.
            const std::uint64_t length = static_cast<std::uint64_t>(n) * size;
            std::uint64_t at = entry + 8;
            // Values of up to 4 bytes sit in the entry itself, longer ones at the offset stored
            // there. Two 16-bit numbers are inline, while a single fraction of 8 bytes is not.
            if (length > 4) {
                at = u32(entry + 8);
                if (at > tiff_.size() || length > tiff_.size() - at) continue;
            }
            // Pointers are followed only from the primary directory, which is why the caller may
            // pass null for `exif` and `gps` with the others. The first valid pointer of each kind
            // wins.
            if (dir == ExifDirectory::Primary && (tag == kExifPointer || tag == kGpsPointer)) {
                if ((type != 4 && type != kIfdType) || n < 1) continue;
                auto& slot = tag == kExifPointer ? *exif : *gps;
                if (!slot) slot = u32(static_cast<std::size_t>(at));
                continue;
            }
            // The first readable entry of a tag wins. One that was skipped as damaged or too large
            // does not block a later duplicate.
            if (!wanted(dir, tag) || out.count({dir, tag})) continue;
            if (length > kLargestValue) continue;
            out[{dir, tag}] = value(static_cast<ExifType>(type), n, static_cast<std::size_t>(at));
        }
        return true;
    }

private:
    // These loads do no range check of their own; callers must have made sure that the bytes lie
    // inside the block.
    std::uint16_t u16(std::size_t at) const { return little_ ? load_le16(&tiff_[at]) : load_be16(&tiff_[at]); }
    std::uint32_t u32(std::size_t at) const { return little_ ? load_le32(&tiff_[at]) : load_be32(&tiff_[at]); }
    std::uint64_t u64(std::size_t at) const {
        std::uint64_t a = u32(at), b = u32(at + 4);
        // Each half is already in machine order, so only their places differ: the low half comes
        // first in little-endian data and last in big-endian data.
        return little_ ? (b << 32 | a) : (a << 32 | b);
    }

    // Decodes `n` items starting at `at` into the one list that fits the type: integers,
    // fractions, reals or strings. The caller must have checked that all `n` items lie inside the
    // block.
    ExifValue value(ExifType type, std::uint32_t n, std::size_t at) const {
        ExifValue v;
        v.type = type;
        switch (type) {
            case ExifType::Byte:
            case ExifType::Undefined:
                for (std::uint32_t i = 0; i < n; ++i) v.integers.push_back(tiff_[at + i]);
                break;
            case ExifType::SByte:
                // The narrowing cast restores the sign: a stored 0xFF becomes -1, not 255.
                for (std::uint32_t i = 0; i < n; ++i) v.integers.push_back(static_cast<std::int8_t>(tiff_[at + i]));
                break;
            case ExifType::Short:
                for (std::uint32_t i = 0; i < n; ++i) v.integers.push_back(u16(at + i * 2));
                break;
            case ExifType::SShort:
                for (std::uint32_t i = 0; i < n; ++i) v.integers.push_back(static_cast<std::int16_t>(u16(at + i * 2)));
                break;
            case ExifType::Long:
                for (std::uint32_t i = 0; i < n; ++i) v.integers.push_back(u32(at + i * 4));
                break;
            case ExifType::SLong:
                for (std::uint32_t i = 0; i < n; ++i) v.integers.push_back(static_cast<std::int32_t>(u32(at + i * 4)));
                break;
            case ExifType::Rational:
                for (std::uint32_t i = 0; i < n; ++i) v.fractions.emplace_back(u32(at + i * 8), u32(at + i * 8 + 4));
                break;
            case ExifType::SRational:
                for (std::uint32_t i = 0; i < n; ++i)
                    v.fractions.emplace_back(static_cast<std::int32_t>(u32(at + i * 8)), static_cast<std::int32_t>(u32(at + i * 8 + 4)));
                break;
            case ExifType::Float:
                for (std::uint32_t i = 0; i < n; ++i) {
                    std::uint32_t bits = u32(at + i * 4);
                    float f;
                    // Copies the bit pattern, as a plain conversion would turn the bits into a
                    // number of that size.
                    std::memcpy(&f, &bits, 4);
                    v.reals.push_back(f);
                }
                break;
            case ExifType::Double:
                for (std::uint32_t i = 0; i < n; ++i) {
                    std::uint64_t bits = u64(at + i * 8);
                    double d;
                    std::memcpy(&d, &bits, 8);
                    v.reals.push_back(d);
                }
                break;
            case ExifType::Ascii: {
                std::string_view text(reinterpret_cast<const char*>(&tiff_[at]), n);
                // Only the one closing NUL is dropped; any other NUL separates strings. "A\0B\0"
                // gives "A" and "B", and a lone NUL gives one empty string, whereas a count of
                // zero gives no string at all.
                if (!text.empty() && text.back() == '\0') text.remove_suffix(1);
                if (n == 0) break;
                for (std::size_t start = 0;;) {
                    std::size_t nul = text.find('\0', start);
                    v.strings.emplace_back(text.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start));
                    if (nul == std::string_view::npos) break;
                    start = nul + 1;
                }
                break;
            }
        }
        return v;
    }

    Bytes tiff_;
    bool little_ = true;
    // Offsets of the directories tried so far, shared by all calls on this reader.
    std::set<std::uint32_t> visited_;
};

// Shortest text that reads back to the same number, never in exponent form; whole numbers have no
// fraction. `single`: the number is a 32-bit float, written at that precision.
std::string number_text(double d, bool single = false) {
    // Fractions with a zero denominator arrive here as NaN or infinity, so both get a fixed
    // spelling.
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    // Fixed notation of a double stays below 330 characters even at the extremes, so the
    // conversion cannot run out of room and its error code is not consulted.
    char buffer[400];
    auto written = single ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(d), std::chars_format::fixed)
                          : std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::fixed);
    return std::string(buffer, written.ptr);
}

// Puts the text in double quotes and keeps the result printable ASCII: quotes and backslashes get
// a backslash, and other bytes outside 0x20 to 0x7E become hex, so 0xE9 is written as \xe9.
// Looping over unsigned char keeps high bytes from comparing as negative.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c > 0x7E) {
            out += fmt::format("\\x{:02x}", c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// The comma depends on `out` being non-empty, so `render` must not return empty text for an item.
// An empty string still renders as two quote marks, and an empty list gives empty text.
template <typename Items, typename Render>
std::string joined(const Items& items, Render render) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += ", ";
        out += render(item);
    }
    return out;
}

bool is_fraction(const ExifValue& v) { return v.type == ExifType::Rational || v.type == ExifType::SRational; }
bool is_integer(const ExifValue& v) {
    switch (v.type) {
        case ExifType::Byte: case ExifType::Short: case ExifType::Long: case ExifType::SByte: case ExifType::SShort:
        case ExifType::SLong: return true;
        default: return false;
    }
}

// Dividing as doubles means a zero denominator gives infinity or NaN instead of a crash, which
// number_text can spell.
double quotient(std::pair<std::int64_t, std::int64_t> f) { return static_cast<double>(f.first) / static_cast<double>(f.second); }

bool blank_date(std::string_view s) {
    return s == std::string_view("                   ") || s == std::string_view("    :  :     :  :  ");
}

// Turns "2023:05:17 14:03:09" into "2023-05-17 14:03:09". Only the first string counts, and
// anything after its 19th character is dropped. Digits are checked but not their ranges; text of
// any other shape is shown quoted, as stored.
std::string render_datetime(const ExifValue& v) {
    if (v.type == ExifType::Ascii && !v.strings.empty()) {
        const std::string& s = v.strings.front();
        if (s.size() == 19 && blank_date(s)) return "unknown";
        if (s.size() >= 19) {
            static constexpr std::string_view kPattern = "dddd:dd:dd dd:dd:dd";
            bool match = true;
            for (std::size_t i = 0; i < kPattern.size() && match; ++i)
                match = kPattern[i] == 'd' ? (s[i] >= '0' && s[i] <= '9') : s[i] == kPattern[i];
            if (match)
                return fmt::format("{}-{}-{} {}:{}:{}", s.substr(0, 4), s.substr(5, 2), s.substr(8, 2), s.substr(11, 2),
                                   s.substr(14, 2), s.substr(17, 2));
        }
    }
    return render_default(v);
}

// Exposures below one second are shown as one over a number: 10/600 becomes 1/60 and 3/10 becomes
// 1/3.3333333333333335. Longer ones are decimal, so 5/2 becomes 2.5. A zero numerator cannot be
// inverted and is shown as stored.
std::string render_exposure(const ExifValue& v) {
    if (v.type != ExifType::Rational || v.fractions.empty()) return render_default(v);
    auto [n, d] = v.fractions.front();
    if (n < d) {
        if (n == 0) return render_default(v);
        return "1/" + number_text(static_cast<double>(d) / static_cast<double>(n));
    }
    return number_text(quotient({n, d}));
}

// Indexed by the orientation value minus one, so the order of the entries matters: value 6 is "row
// 0 at right and column 0 at top".
constexpr std::string_view kOrientations[8] = {
    "row 0 at top and column 0 at left",    "row 0 at top and column 0 at right",
    "row 0 at bottom and column 0 at right", "row 0 at bottom and column 0 at left",
    "row 0 at left and column 0 at top",    "row 0 at right and column 0 at top",
    "row 0 at right and column 0 at bottom", "row 0 at left and column 0 at bottom",
};

std::string render_orientation(const ExifValue& v) {
    if (is_integer(v) && !v.integers.empty() && v.integers.front() >= 1 && v.integers.front() <= 8)
        return std::string(kOrientations[v.integers.front() - 1]);
    return "unknown orientation " + render_default(v);
}

std::optional<double> gps_degrees(const ExifFields& fields, std::uint16_t value_tag, std::uint16_t ref_tag, std::string_view negative) {
    auto it = fields.find({ExifDirectory::Gps, value_tag});
    if (it == fields.end() || it->second.type != ExifType::Rational || it->second.fractions.size() < 3) return std::nullopt;
    const auto& f = it->second.fractions;
    double degrees = (quotient(f[0]) + quotient(f[1]) / 60.0) + quotient(f[2]) / 3600.0;
    auto ref = fields.find({ExifDirectory::Gps, ref_tag});
    if (ref != fields.end() && ref->second.type == ExifType::Ascii && !ref->second.strings.empty() &&
        ref->second.strings.front() == negative)
        degrees = -degrees;
    return degrees;
}

}  // namespace

// Shows each item as stored, separated by commas. Fractions are not reduced, so 10/600 stays
// 10/600, and bytes of undefined type are listed as numbers.
std::string render_default(const ExifValue& v) {
    switch (v.type) {
        case ExifType::Ascii: return joined(v.strings, quoted);
        case ExifType::Rational:
        case ExifType::SRational:
            return joined(v.fractions, [](const auto& f) { return fmt::format("{}/{}", f.first, f.second); });
        // Single precision matters here: a stored 0.1 prints as 0.1, not with the extra digits it
        // gains when widened to double.
        case ExifType::Float: return joined(v.reals, [](double d) { return number_text(d, true); });
        case ExifType::Double: return joined(v.reals, [](double d) { return number_text(d); });
        default: return joined(v.integers, [](std::int64_t i) { return fmt::to_string(i); });
    }
}

std::string render_decimal(const ExifValue& v) {
    if (!is_fraction(v)) return render_default(v);
    return joined(v.fractions, [](const auto& f) { return number_text(quotient(f)); });
}

// Fails only when the header or the primary directory cannot be read. One reader serves all three
// directories, so its loop check spans them. The offset of a further directory after the primary
// one is not followed.
std::optional<ExifFields> read_tiff_fields(Bytes tiff) {
    TiffReader reader(tiff);
    std::uint32_t first = 0;
    if (!reader.header(first)) return std::nullopt;
    ExifFields fields;
    std::optional<std::uint32_t> exif, gps;
    if (!reader.directory(first, ExifDirectory::Primary, fields, &exif, &gps)) return std::nullopt;
    // A damaged Exif or GPS directory costs its own fields only.
    if (exif) reader.directory(*exif, ExifDirectory::Exif, fields, nullptr, nullptr);
    if (gps) reader.directory(*gps, ExifDirectory::Gps, fields, nullptr, nullptr);
    return fields;
}

// Returns a view into `file` that starts at the TIFF byte order mark, because offsets inside the
// block count from there. The container is recognised by its leading bytes, not by a file name.
std::optional<Bytes> find_exif_block(Bytes file) {
    constexpr std::uint64_t kLargestBlock = 16 << 20;
    if (starts_with(file, std::string_view("II*\0", 4)) || starts_with(file, std::string_view("MM\0*", 4))) return file;
    if (file.size() >= 2 && file[0] == 0xFF && file[1] == 0xD8) {
        ByteCursor in(file, 2);
        for (;;) {
            std::uint8_t byte;
            if (!in.u8(byte) || byte != 0xFF) return std::nullopt;
            std::uint8_t marker = 0xFF;
            // Any number of extra 0xFF bytes may stand before the marker code.
            while (marker == 0xFF)
                if (!in.u8(marker)) return std::nullopt;
            if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // end of image, start of scan
            // These markers stand alone; reading a length after them would throw the walk off.
            if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) continue;
            std::uint16_t length;
            Bytes payload;
            // The length counts its own two bytes, so 8 means 6 bytes of payload, and anything
            // below 2 would make the subtraction wrap.
            if (!in.be16(length) || length < 2 || !in.take(length - 2u, payload)) return std::nullopt;
            // This marker also carries other kinds of metadata, so a segment without the Exif
            // prefix is passed over and the walk goes on.
            if (marker == 0xE1 && starts_with(payload, std::string_view("Exif\0\0", 6))) return payload.subspan(6);
        }
    }
    auto without_prefix = [](Bytes block) { return starts_with(block, std::string_view("Exif\0\0", 6)) ? block.subspan(6) : block; };
    if (starts_with(file, "\x89PNG\r\n\x1a\n")) {
        ByteCursor in(file, 8);
        for (;;) {
            std::uint32_t length;
            Bytes type, data;
            // The size limit applies to each chunk passed on the way, not just the wanted one. The
            // last 4 bytes are the checksum, which is skipped unchecked.
            if (!in.be32(length) || !in.take(4, type) || length > kLargestBlock || !in.take(length, data) || !in.skip(4))
                return std::nullopt;
            if (starts_with(type, "eXIf")) return without_prefix(data);
            if (starts_with(type, "IEND")) return std::nullopt;
        }
    }
    if (file.size() >= 12 && starts_with(file, "RIFF") && std::memcmp(file.data() + 8, "WEBP", 4) == 0) {
        ByteCursor in(file, 12);
        for (;;) {
            std::uint32_t length;
            Bytes type, data;
            if (!in.take(4, type) || !in.le32(length) || length > kLargestBlock || !in.take(length, data)) return std::nullopt;
            if (starts_with(type, "EXIF")) return without_prefix(data);
            // RIFF pads chunks to an even length: after 7 bytes of data, one more is skipped to
            // reach the next chunk.
            if (length % 2 && !in.skip(1)) return std::nullopt;
        }
    }
    return std::nullopt;
}

// A tag missing from `fields` leaves its member empty. Units are added here, after rendering,
// giving texts such as "50 mm", "1/60 s" and "f/2.8"; make and model keep the quotes that
// render_default puts around strings.
ExifInfo exif_info(const ExifFields& fields) {
    auto text = [&](ExifDirectory dir, std::uint16_t tag, auto render) -> std::optional<std::string> {
        auto it = fields.find({dir, tag});
        if (it == fields.end()) return std::nullopt;
        return render(it->second);
    };
    ExifInfo info;
    info.camera_make = text(ExifDirectory::Primary, kMake, render_default);
    info.camera_model = text(ExifDirectory::Primary, kModel, render_default);
    info.datetime = text(ExifDirectory::Primary, kDateTime, render_datetime);
    info.gps_latitude = gps_degrees(fields, kGpsLatitude, kGpsLatitudeRef, "S");
    info.gps_longitude = gps_degrees(fields, kGpsLongitude, kGpsLongitudeRef, "W");
    info.focal_length = text(ExifDirectory::Exif, kFocalLength, [](const ExifValue& v) { return render_decimal(v) + " mm"; });
    info.iso_speed = text(ExifDirectory::Exif, kIsoSpeed, render_default);
    info.exposure_time = text(ExifDirectory::Exif, kExposureTime, [](const ExifValue& v) { return render_exposure(v) + " s"; });
    info.f_number = text(ExifDirectory::Exif, kFNumber, [](const ExifValue& v) { return "f/" + render_decimal(v); });
    info.orientation = text(ExifDirectory::Primary, kOrientation, render_orientation);
    return info;
}

// An unreadable file, one without an Exif block and a block without a readable primary directory
// all give no result. A readable block with none of the wanted fields still gives an info, with
// its members empty.
std::optional<ExifInfo> read_exif_file(const std::string& path) {
    auto content = fs::read_file(path);
    if (!content) return std::nullopt;
    // Views `content` without copying, and `block` points into it as well, so `content` has to
    // outlive the parsing below.
    Bytes file(reinterpret_cast<const std::uint8_t*>(content->data()), content->size());
    auto block = find_exif_block(file);
    if (!block) return std::nullopt;
    auto fields = read_tiff_fields(*block);
    if (!fields) return std::nullopt;
    return exif_info(*fields);
}

}  // namespace tamrik::image
