// The EXIF reader: a TIFF structure built here field by field (both byte orders) for the renderings and
// the damaged blocks; the four containers; and EXIF written by exiftool, read back beside `exiftool -n`.
#include <cmath>
#include <map>

#include <gtest/gtest.h>

#include "documents/images/image_exif.hpp"
#include "documents/images/image_service.hpp"
#include "image_test_support.hpp"
#include "support/file_fixtures.hpp"

namespace tamrik {
namespace {

using namespace testing;
using image::ExifDirectory;
using image::ExifType;

// One field as it stands in a directory: tag, type, count and the value bytes (in the block's order).
struct Field {
    // The number alone identifies the field. Its meaning also depends on the directory that holds
    // it, so tag 1 or 2 in the GPS directory does not clash with IFD0.
    std::uint16_t tag;
    // TIFF type code: 2 is ASCII, 3 SHORT, 4 LONG, 5 RATIONAL and 10 signed RATIONAL. The helpers
    // below fill these in; tests write a Field by hand for the rest.
    std::uint16_t type;
    // Counts values, not bytes: one rational has count 1 and eight bytes. The builder writes it
    // unchecked, so a test can state a count that disagrees with the bytes.
    std::uint32_t count;
    std::string bytes;
};

// Assembles a TIFF block in memory. The field helpers encode values in the chosen byte order and
// build() lays them out, so a Field must come from a builder with the same order as the one that
// builds the block.
class TiffBuilder {
public:
    explicit TiffBuilder(bool little = true) : little_(little) {}

    std::string u16(std::uint16_t v) const {
        return little_ ? std::string{char(v), char(v >> 8)} : std::string{char(v >> 8), char(v)};
    }
    // Shifting out single bytes makes the result independent of the byte order of the machine
    // running the test.
    std::string u32(std::uint32_t v) const {
        return little_ ? std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}
                       : std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    }
    // The count is the length of the text as given and no terminator is added. A literal passed
    // directly stops at its first zero byte when it becomes a std::string, so a case that needs
    // zero bytes inside the text must construct the string with an explicit length.
    Field ascii(std::uint16_t tag, const std::string& text) const { return {tag, 2, std::uint32_t(text.size()), text}; }
    Field shorts(std::uint16_t tag, std::vector<std::uint16_t> values) const {
        std::string b;
        for (auto v : values) b += u16(v);
        return {tag, 3, std::uint32_t(values.size()), b};
    }
    // Type 10 reuses the same unsigned pairs as signed bits: the numerator 0xFFFFFFFF is then read
    // as -1, and {0xFFFFFFFF, 2} stands for -0.5.
    Field rationals(std::uint16_t tag, std::vector<std::pair<std::uint32_t, std::uint32_t>> values, std::uint16_t type = 5) const {
        std::string b;
        for (auto [n, d] : values) b += u32(n) + u32(d);
        return {tag, type, std::uint32_t(values.size()), b};
    }
    Field longs(std::uint16_t tag, std::vector<std::uint32_t> values) const {
        std::string b;
        for (auto v : values) b += u32(v);
        return {tag, 4, std::uint32_t(values.size()), b};
    }

    // The block: header, IFD0 (with pointers to the Exif and GPS directories when they have fields), the
    // directories and the values that do not fit in their entries.
    std::string build(std::vector<Field> primary, const std::vector<Field>& exif = {}, const std::vector<Field>& gps = {}) const {
        std::string out = (little_ ? std::string("II*\0", 4) : std::string("MM\0*", 4)) + u32(8);
        // A directory takes 2 bytes for its entry count, 12 for each entry and 4 for the offset of
        // the next directory, so one field needs 18 bytes.
        auto size_of = [](const std::vector<Field>& fs) { return 2 + fs.size() * 12 + 4; };
        // The pointer entries are counted before they are added, because the offsets they hold
        // depend on the final size of IFD0.
        std::size_t primary_count = primary.size() + (exif.empty() ? 0 : 1) + (gps.empty() ? 0 : 1);
        // With one primary field and one field in each of the other directories, IFD0 has 3
        // entries, so the Exif directory starts at 8 + 2 + 36 + 4 = 50, the GPS directory at 68
        // and the values at 86.
        std::size_t exif_at = 8 + 2 + primary_count * 12 + 4;
        std::size_t gps_at = exif_at + (exif.empty() ? 0 : size_of(exif));
        std::size_t values_at = gps_at + (gps.empty() ? 0 : size_of(gps));
        // The pointers follow the caller's own fields, Exif before GPS. TIFF asks for entries
        // sorted by tag, but nothing is sorted here: entries keep the order they were given in,
        // and the damage test relies on that to compute entry positions.
        if (!exif.empty()) primary.push_back(longs(34665, {std::uint32_t(exif_at)}));
        if (!gps.empty()) primary.push_back(longs(34853, {std::uint32_t(gps_at)}));
        std::string values;
        // Appends to the shared values string as a side effect, so each call continues where the
        // previous directory's values ended.
        auto directory = [&](const std::vector<Field>& fields) {
            std::string d = u16(std::uint16_t(fields.size()));
            for (const auto& f : fields) {
                d += u16(f.tag) + u16(f.type) + u32(f.count);
                // A value of up to 4 bytes sits in the entry itself, at the left and padded with
                // zeros. A longer one is replaced there by its offset from the start of the block.
                if (f.bytes.size() <= 4) {
                    d += f.bytes + std::string(4 - f.bytes.size(), '\0');
                } else {
                    d += u32(std::uint32_t(values_at + values.size()));
                    values += f.bytes;
                    // Keeps the next value at an even offset, as TIFF requires. The padding is not
                    // part of the field's count.
                    if (values.size() % 2) values += '\0';
                }
            }
            // A next-directory offset of zero ends the chain.
            return d + u32(0);
        };
        // The directories must be written in the order used for the offsets above, and the values
        // last; otherwise the pointers lead to the wrong bytes.
        out += directory(primary);
        if (!exif.empty()) out += directory(exif);
        if (!gps.empty()) out += directory(gps);
        return out + values;
    }

private:
    bool little_;
};

// Runs both steps of the reader on a block: the raw fields, then their rendering. An empty result
// means the block could not be read at all, while a block with a damaged part still gives an
// ExifInfo with some members unset.
std::optional<image::ExifInfo> read_block(const std::string& block) {
    auto fields = image::read_tiff_fields({reinterpret_cast<const std::uint8_t*>(block.data()), block.size()});
    if (!fields) return std::nullopt;
    return image::exif_info(*fields);
}

// Goes through the record encoder, so tests can look members up by their JSON key.
Json as_json(const std::optional<image::ExifInfo>& info) { return info ? record::encode(*info) : Json(nullptr); }

// Each case stores one tag and checks its text. Exposure times below one second are shown as a
// fraction with numerator 1: 2/500 becomes 1/250, and 3/10 becomes 1/3.3333333333333335. From one
// second up the plain number is used, so 3/2 gives 1.5. A zero numerator stays 0/1, and a zero
// denominator gives inf or NaN.
TEST(ExifRendering, TextKeysAsTheReaderDisplaysThem) {
    TiffBuilder t;
    struct Case {
        std::string key;
        // Camera, date and orientation tags belong in IFD0; speed, exposure, aperture and focal
        // length in the Exif directory. A case fills only the one its tag is read from.
        std::vector<Field> primary, exif;
        // A date is rewritten only if it has the expected shape, and digits are not range checked,
        // so 9999:99:99 passes. Blank dates become unknown, and other text falls back to the
        // quoted form.
        Json expected;
    } cases[] = {
        {"camera_make", {t.ascii(271, "Canon\0")}, {}, "\"Canon\""},
        {"camera_make", {t.ascii(271, std::string("Say \"hi\"\\ \xe9\x01\0", 13))}, {}, "\"Say \\\"hi\\\"\\\\ \\xe9\\x01\""},
        {"camera_model", {t.ascii(272, std::string("A\0B\0", 4))}, {}, "\"A\", \"B\""},
        {"camera_model", {t.ascii(272, "no terminator")}, {}, "\"no terminator\""},
        {"datetime", {t.ascii(306, std::string("2016:09:05 12:34:56\0", 20))}, {}, "2016-09-05 12:34:56"},
        {"datetime", {t.ascii(306, std::string("2016:09:05 12:34:56 extra\0", 26))}, {}, "2016-09-05 12:34:56"},
        {"datetime", {t.ascii(306, std::string("9999:99:99 99:99:99\0", 20))}, {}, "9999-99-99 99:99:99"},
        {"datetime", {t.ascii(306, std::string(19, ' ') + '\0')}, {}, "unknown"},
        {"datetime", {t.ascii(306, std::string("    :  :     :  :  \0", 20))}, {}, "unknown"},
        {"datetime", {t.ascii(306, std::string("2016-09-05\0", 11))}, {}, "\"2016-09-05\""},
        {"datetime", {t.ascii(306, std::string("2016:09:05T12:34:56\0", 20))}, {}, "\"2016:09:05T12:34:56\""},
        {"datetime", {t.shorts(306, {2016})}, {}, "2016"},
        {"orientation", {t.shorts(274, {6})}, {}, "row 0 at right and column 0 at top"},
        {"orientation", {t.shorts(274, {1})}, {}, "row 0 at top and column 0 at left"},
        {"orientation", {t.shorts(274, {8, 1})}, {}, "row 0 at left and column 0 at bottom"},
        {"orientation", {t.shorts(274, {9})}, {}, "unknown orientation 9"},
        {"orientation", {t.shorts(274, {0})}, {}, "unknown orientation 0"},
        {"orientation", {t.ascii(274, "6")}, {}, "unknown orientation \"6\""},
        {"iso_speed", {}, {t.shorts(34855, {400})}, "400"},
        {"iso_speed", {}, {t.shorts(34855, {100, 200})}, "100, 200"},
        {"exposure_time", {}, {t.rationals(33434, {{1, 250}})}, "1/250 s"},
        {"exposure_time", {}, {t.rationals(33434, {{2, 500}})}, "1/250 s"},
        {"exposure_time", {}, {t.rationals(33434, {{3, 10}})}, "1/3.3333333333333335 s"},
        {"exposure_time", {}, {t.rationals(33434, {{0, 1}})}, "0/1 s"},
        {"exposure_time", {}, {t.rationals(33434, {{5, 1}})}, "5 s"},
        {"exposure_time", {}, {t.rationals(33434, {{3, 2}})}, "1.5 s"},
        {"exposure_time", {}, {t.rationals(33434, {{0, 0}})}, "NaN s"},
        {"exposure_time", {}, {t.rationals(33434, {{1, 0}})}, "inf s"},
        {"exposure_time", {}, {t.rationals(33434, {{1, 250}}, 10)}, "1/250 s"},
        {"exposure_time", {}, {t.shorts(33434, {2})}, "2 s"},
        {"f_number", {}, {t.rationals(33437, {{28, 10}})}, "f/2.8"},
        {"f_number", {}, {t.rationals(33437, {{8, 1}})}, "f/8"},
        {"f_number", {}, {t.rationals(33437, {{1, 3}})}, "f/0.3333333333333333"},
        {"f_number", {}, {t.rationals(33437, {{0, 0}})}, "f/NaN"},
        {"focal_length", {}, {t.rationals(37386, {{50, 1}})}, "50 mm"},
        {"focal_length", {}, {t.rationals(37386, {{42, 10}, {7, 0}})}, "4.2, inf mm"},
        {"focal_length", {}, {t.rationals(37386, {{0xFFFFFFFF, 2}}, 10)}, "-0.5 mm"},
        {"focal_length", {}, {t.rationals(37386, {{1, 100000000}})}, "0.00000001 mm"},
        {"focal_length", {}, {t.shorts(37386, {35})}, "35 mm"},
    };
    for (const auto& c : cases) {
        // When the case has no Exif fields, build() writes no Exif pointer either, so these blocks
        // also cover a file without that directory.
        auto info = read_block(t.build(c.primary, c.exif));
        ASSERT_TRUE(info) << c.key;
        Json got = as_json(info);
        EXPECT_EQ(got.at(c.key), c.expected) << c.key << " " << json::write(got);
        // The remaining keys must be null, which catches a tag that is stored under the wrong key
        // or in more than one.
        for (const auto& [key, value] : got.items()) {
            if (key != c.key) {
                EXPECT_TRUE(value.is_null()) << c.key << ": " << key;
            }
        }
    }
}

// Tag 271 serves as the carrier for each type because camera_make is rendered in the default form
// whatever its type. The signed types are told apart by sign: byte 0xff is 255 as type 1 but -1 as
// type 6. The FLOAT bits 0x3DCCCCCD must print as 0.1, not as the longer decimal of the widened
// double, and the DOUBLE is given low word first because this builder is little-endian.
TEST(ExifRendering, DefaultFormsOfEveryType) {
    TiffBuilder t;
    struct Case {
        Field field;
        std::string expected;
    } cases[] = {
        {{271, 1, 3, "\x01\x02\xff"}, "1, 2, 255"},
        {{271, 6, 2, "\xff\x05"}, "-1, 5"},
        {{271, 7, 2, std::string("\x00\x10", 2)}, "0, 16"},
        {{271, 8, 1, t.u16(0xFFFE)}, "-2"},
        {{271, 9, 1, t.u32(0xFFFFFFFF)}, "-1"},
        {t.longs(271, {4000000000u}), "4000000000"},
        {t.rationals(271, {{1, 3}, {0, 0}}), "1/3, 0/0"},
        {t.rationals(271, {{0xFFFFFFFF, 3}}, 10), "-1/3"},
        {{271, 11, 1, t.u32(0x3DCCCCCD)}, "0.1"},
        {{271, 12, 1, t.u32(0) + t.u32(0x3FF80000)}, "1.5"},
        {{271, 2, 0, ""}, ""},
    };
    for (const auto& c : cases) {
        auto info = read_block(t.build({c.field}));
        ASSERT_TRUE(info) << c.expected;
        EXPECT_EQ(info->camera_make, "" + c.expected) << c.expected;
    }
}

// Degrees, minutes and seconds are combined as 41 + 24/60 + 12.96/3600 = 41.4036. Only an ASCII
// reference of exactly S or W makes the result negative; a lowercase s, the word WEST or a SHORT
// holding 'S' leaves it positive. Fewer than three components or signed rationals give no
// coordinate, and a fourth component is ignored.
TEST(ExifGps, DecimalDegreesWithTheirReferences) {
    for (bool little : {true, false}) {
        TiffBuilder t(little);
        auto lat = t.rationals(2, {{41, 1}, {24, 1}, {1296, 100}});
        auto lon = t.rationals(4, {{2, 1}, {10, 1}, {2652, 100}});
        // The results are compared exactly, so the sum must be grouped the way the reader does it;
        // another order of additions could differ in the last bit.
        const double expected_lat = (41.0 + 24.0 / 60.0) + 12.96 / 3600.0;
        const double expected_lon = (2.0 + 10.0 / 60.0) + 26.52 / 3600.0;
        struct Case {
            std::vector<Field> gps;
            // An unset value means that the key must be absent, which differs from a coordinate of
            // zero.
            std::optional<double> latitude, longitude;
        } cases[] = {
            {{t.ascii(1, std::string("N\0", 2)), lat, t.ascii(3, std::string("E\0", 2)), lon}, expected_lat, expected_lon},
            {{t.ascii(1, std::string("S\0", 2)), lat, t.ascii(3, std::string("W\0", 2)), lon}, -expected_lat, -expected_lon},
            {{t.ascii(1, std::string("s\0", 2)), lat, t.ascii(3, std::string("WEST\0", 5)), lon}, expected_lat, expected_lon},
            {{t.shorts(1, {'S'}), lat}, expected_lat, std::nullopt},
            {{lat}, expected_lat, std::nullopt},
            {{t.rationals(2, {{41, 1}, {24, 1}}), lon}, std::nullopt, expected_lon},
            {{t.rationals(2, {{41, 1}, {24, 1}, {1296, 100}}, 10)}, std::nullopt, std::nullopt},
            {{t.rationals(2, {{41, 1}, {24, 1}, {1296, 100}, {7, 1}})}, expected_lat, std::nullopt},
        };
        for (const auto& c : cases) {
            // IFD0 holds nothing but the GPS pointer here, so the coordinates do not depend on
            // other tags being present.
            auto info = read_block(t.build({}, {}, c.gps));
            ASSERT_TRUE(info);
            EXPECT_EQ(info->gps_latitude, c.latitude);
            EXPECT_EQ(info->gps_longitude, c.longitude);
        }
        // A zero denominator gives a number that is not finite, which the envelope writes as null.
        auto info = read_block(t.build({}, {}, {t.rationals(2, {{41, 1}, {24, 0}, {0, 1}})}));
        // The minutes are 24/0, which is infinite and makes the whole sum infinite. The coordinate
        // is still present in the struct; only the JSON form loses it.
        ASSERT_TRUE(info && info->gps_latitude);
        EXPECT_TRUE(std::isinf(*info->gps_latitude));
        EXPECT_EQ(ApiResponse::success_with(*info).to_json().find("\"gps_latitude\":null") != std::string::npos, true);
    }
    // The sum must be written in its short form, without trailing digits from the binary
    // arithmetic.
    EXPECT_EQ(json::write(Json((41.0 + 24.0 / 60.0) + 12.96 / 3600.0)), "41.4036");
}

TEST(ExifBlocks, DamageCostsOnlyTheDamagedPart) {
    TiffBuilder t;
    // The values start at offset 86 and the Make text is the only one stored there; the ISO value
    // and the GPS reference fit in their entries. The GPS directory has a reference but no
    // coordinate, so damaging it cannot change the two keys checked below.
    const std::string good = t.build({t.ascii(271, "A maker's name")}, {t.shorts(34855, {400})}, {t.ascii(1, "S")});
    // Takes the block by value, so each case starts from an undamaged copy. Within an entry the
    // type is at +2, the count at +4 and the value or offset at +8.
    auto patch16 = [&](std::string block, std::size_t at, std::uint16_t v) { return block.replace(at, 2, t.u16(v)); };
    auto patch32 = [&](std::string block, std::size_t at, std::uint32_t v) { return block.replace(at, 4, t.u32(v)); };
    // IFD0 at 8: count (2), then the Make entry, the Exif pointer entry and the GPS pointer entry.
    const std::size_t make_entry = 8 + 2, exif_entry = make_entry + 12, gps_entry = exif_entry + 12;
    // Nothing can be read of a block whose header or first directory is damaged.
    struct Unreadable {
        // Cutting the good block to 20 bytes leaves the entry count and 10 of the first entry's 12
        // bytes, so no entry is whole.
        std::string name, block;
    } unreadable[] = {
        {"no header", "IX*\0\x08\0\0\0"},
        {"short header", std::string("II*\0", 4)},
        {"IFD0 past the end", patch32(good, 4, 100000)},
        {"IFD0 table without one whole entry", good.substr(0, 20)},
    };
    // Confirms that the undamaged block is readable, so the failures below come from the damage.
    ASSERT_TRUE(read_block(good));
    for (const auto& c : unreadable) EXPECT_FALSE(read_block(c.block)) << c.name;
    // Elsewhere an entry or a directory that is damaged is left out, and the rest is read.
    const std::string make = "\"A maker's name\"";
    // The overflow case claims 0x20000000 doubles of 8 bytes, exactly 2^32 bytes, which wraps to 0
    // in 32-bit arithmetic and would then pass a size check. The cut table keeps 22 bytes: the
    // header, the count and one entry, whose three-letter value is stored inline and so survives.
    struct Partial {
        std::string name, block;
        // Unset means the key must be null. Make lives in IFD0 and the speed in the Exif
        // directory, so the pair shows which of the two was lost.
        std::optional<std::string> make, iso;
    } partial[] = {
        {"the Make value past the end", patch32(good, make_entry + 8, 0xFFFFFFF0), std::nullopt, "400"},
        {"the Exif directory past the end", patch32(good, exif_entry + 8, 0x7FFFFFFF), make, std::nullopt},
        {"the Exif directory is IFD0 (a loop)", patch32(good, exif_entry + 8, 8), make, std::nullopt},
        {"the Exif pointer a SHORT", patch16(good, exif_entry + 2, 3), make, std::nullopt},
        {"the Exif pointer ASCII", patch16(good, exif_entry + 2, 2), make, std::nullopt},
        {"an empty GPS pointer (offset 0)", patch32(good, gps_entry + 8, 0), make, "400"},
        {"the GPS pointer past the end", patch32(good, gps_entry + 8, 0xFFFFFF00), make, "400"},
        {"IFD0 table cut after its first entry",
         t.build({t.ascii(271, "Cam")}, {t.shorts(34855, {400})}).substr(0, exif_entry), "\"Cam\"", std::nullopt},
        {"a count overflowing the block", t.build({{271, 12, 0x20000000, std::string(16, 'x')}}, {t.shorts(34855, {400})}),
         std::nullopt, "400"},
        {"a type this reader does not know", t.build({{271, 99, 1, "abcd"}}, {t.shorts(34855, {400})}), std::nullopt, "400"},
    };
    for (const auto& c : partial) {
        auto info = read_block(c.block);
        // Stops the test before the optional is dereferenced.
        ASSERT_TRUE(info) << c.name;
        EXPECT_EQ(info->camera_make, c.make) << c.name;
        EXPECT_EQ(info->iso_speed, c.iso) << c.name;
    }
}

// PNG stores lengths high byte first and RIFF low byte first, whatever the byte order of the TIFF
// block inside, so these two do not use the builder.
std::string be32(std::uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
std::string le32(std::uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

// Wraps one block in each container and checks both that it is found and that it starts at the
// right byte. The search must not pass the JPEG start of scan or the PNG IEND chunk, so a block
// placed after either counts as missing.
TEST(ExifContainers, FoundByTheFirstBytes) {
    // Big-endian, so the WebP cases mix a little-endian container with a big-endian block.
    TiffBuilder t(false);
    const std::string block = t.build({t.ascii(271, "Nikon\0"), t.shorts(274, {6})});
    // The two zero bytes are added separately because a literal would end at the first one.
    const std::string exif_app1 = "Exif" + std::string(2, '\0') + block;
    auto app = [](char marker, const std::string& payload) {
        // A JPEG segment length includes its own two bytes but not the marker: the 4-byte payload
        // JFIF is written with length 6.
        std::size_t n = payload.size() + 2;
        return std::string{'\xff', marker, char(n >> 8), char(n)} + payload;
    };
    const std::string png_sig = "\x89PNG\r\n\x1a\n";
    // The length covers the data only, not the type or the checksum. The last four bytes are not a
    // computed CRC, so the positive PNG case holds only while the finder does not verify it.
    auto chunk = [](const std::string& type, const std::string& data) { return be32(std::uint32_t(data.size())) + type + data + "CRC!"; };
    // The RIFF size also covers the four letters WEBP, hence the 4 added to the chunks.
    auto riff = [](const std::string& chunks) { return "RIFF" + le32(std::uint32_t(chunks.size() + 4)) + "WEBP" + chunks; };
    auto webp_chunk = [](const std::string& type, const std::string& data) {
        // RIFF chunks are padded to an even length, and the padding is not included in the stored
        // size. The 3-byte ICCP chunk exercises this: a reader that did not skip the extra byte
        // would miss the EXIF chunk after it.
        return type + le32(std::uint32_t(data.size())) + data + (data.size() % 2 ? std::string(1, '\0') : "");
    };
    struct Case {
        std::string name, file;
        bool found;
    } cases[] = {
        {"bare TIFF", block, true},
        {"JPEG APP1", "\xff\xd8" + app('\xe0', "JFIF") + app('\xe1', exif_app1) + "\xff\xda", true},
        {"JPEG XMP before EXIF", "\xff\xd8" + app('\xe1', "http://ns.adobe.com/xap/1.0/") + app('\xe1', exif_app1), true},
        {"JPEG EXIF after the scan", std::string("\xff\xd8\xff\xda\x00\x02", 6) + app('\xe1', exif_app1), false},
        {"JPEG without Exif", "\xff\xd8" + app('\xe0', "JFIF") + "\xff\xd9", false},
        {"JPEG Exif without the zero bytes", "\xff\xd8" + app('\xe1', "Exif" + block), false},
        {"PNG eXIf", png_sig + chunk("IHDR", std::string(13, '\0')) + chunk("eXIf", block) + chunk("IEND", ""), true},
        {"PNG without eXIf", png_sig + chunk("IHDR", std::string(13, '\0')) + chunk("IEND", "") + chunk("eXIf", block), false},
        {"PNG chunk longer than the file", png_sig + be32(0x7FFFFFFF) + "eXIf", false},
        {"WebP EXIF", riff(webp_chunk("VP8X", std::string(10, '\0')) + webp_chunk("ICCP", "odd") + webp_chunk("EXIF", block)), true},
        {"WebP EXIF with the Exif prefix", riff(webp_chunk("EXIF", exif_app1)), true},
        {"WebP without EXIF", riff(webp_chunk("VP8L", "xyz")), false},
        {"GIF", "GIF89a" + block, false},
    };
    for (const auto& c : cases) {
        auto found = image::find_exif_block({reinterpret_cast<const std::uint8_t*>(c.file.data()), c.file.size()});
        // Must be fatal on a mismatch, since the lines below dereference the result.
        ASSERT_EQ(found.has_value(), c.found) << c.name;
        if (!c.found) continue;
        // Parsing the returned bytes proves they begin at the TIFF header. If the Exif prefix were
        // still included, the block would not be readable.
        auto info = read_block(std::string(reinterpret_cast<const char*>(found->data()), found->size()));
        ASSERT_TRUE(info) << c.name;
        EXPECT_EQ(info->camera_make, "\"Nikon\"") << c.name;
        EXPECT_EQ(info->orientation, "row 0 at right and column 0 at top") << c.name;
    }
}

// Sends the path through the command itself, so the tests below cover the whole way from file to
// reply.
Reply info(const std::string& path) { return call_reply("image_info", Json{{"request", {{"input_path", path}}}}); }

TEST(ExifCommand, OnlyMakeAndOrientationAndTheOtherKeysNull) {
    ScratchFolder scratch;
    std::string path = scratch / "photo.jpg";
    // Pillow chooses the file format from the extension of the path.
    make_fixture({"/usr/bin/python3", "-c", "from PIL import Image; import sys; Image.new('RGB',(4,4)).save(sys.argv[1])", path});
    // Checked before any tag is written: a file without EXIF gives null for the whole object, not
    // an object of null keys.
    EXPECT_TRUE(info(path).data().at("exif").is_null());
    // The # makes exiftool take 6 as the raw stored number instead of a printed description.
    make_fixture({"/usr/bin/exiftool", "-q", "-overwrite_original", "-Make=Canon", "-Orientation#=6", path});
    Reply reply = info(path);
    ASSERT_TRUE(reply.success()) << reply.error();
    Json exif = reply.data().at("exif");
    EXPECT_EQ(exif.at("camera_make"), "\"Canon\"");
    EXPECT_EQ(exif.at("orientation"), "row 0 at right and column 0 at top");
    // Ten keys less the two that were written leaves eight.
    std::size_t nulls = 0;
    for (const auto& [key, value] : exif.items()) nulls += value.is_null();
    EXPECT_EQ(nulls, 8u) << json::write(exif);
    std::vector<std::string> keys;
    for (const auto& [key, value] : exif.items()) keys.push_back(key);
    // Compares the order as well as the names, so moving or adding a member of the record fails
    // here.
    EXPECT_EQ(keys, (std::vector<std::string>{"camera_make", "camera_model", "datetime", "gps_latitude", "gps_longitude",
                                              "focal_length", "iso_speed", "exposure_time", "f_number", "orientation"}));
    // A PNG without an eXIf chunk has none.
    std::string png = scratch / "plain.png";
    make_fixture({"/usr/bin/python3", "-c", "from PIL import Image; import sys; Image.new('RGB',(4,4)).save(sys.argv[1])", png});
    EXPECT_TRUE(info(png).data().at("exif").is_null());
}

// exiftool writes the tags into JPEG, PNG, WebP and TIFF files; its -n values are the reference.
TEST(ExifCommand, AgreesWithExiftool) {
    ScratchFolder scratch;
    // The coordinates are given without a sign and with S and W references, so the sign in the
    // reply has to come from the reference. The quotes in the model check the escaping.
    const std::vector<std::string> tags = {
        "-Make=Canon", "-Model=EOS 5D \"Mark\" IV", "-ModifyDate=2016:09:05 12:34:56", "-GPSLatitude=41.4036",
        "-GPSLatitudeRef=S", "-GPSLongitude=2.1740", "-GPSLongitudeRef=W", "-FocalLength=50", "-ISO=400",
        "-ExposureTime=1/250", "-FNumber=2.8", "-Orientation#=3"};
    for (const char* name : {"shot.jpg", "shot.png", "shot.webp", "shot.tif"}) {
        SCOPED_TRACE(name);
        std::string path = scratch / name;
        make_fixture({"/usr/bin/python3", "-c", "from PIL import Image; import sys; Image.new('RGB',(6,4)).save(sys.argv[1])", path});
        std::vector<std::string> argv = {"/usr/bin/exiftool", "-q", "-overwrite_original"};
        argv.insert(argv.end(), tags.begin(), tags.end());
        // exiftool takes its options first and the file to change last.
        argv.push_back(path);
        make_fixture(argv);
        // The stored coordinates carry no sign; exiftool's Composite tags combine them with their
        // references, which gives signed values to compare with.
        ProgramResult read = run_program({"/usr/bin/exiftool", "-j", "-n", "-Make", "-Model", "-ModifyDate", "-GPSLatitude",
                                          "-GPSLongitude", "-FocalLength", "-ISO", "-ExposureTime", "-FNumber", "-Orientation",
                                          "-Composite:GPSLatitude", "-Composite:GPSLongitude", path});
        ASSERT_EQ(read.status, 0) << read.err;
        // With -j exiftool prints an array with one object for each file.
        Json ref = parse(read.out)[0];
        Reply reply = info(path);
        ASSERT_TRUE(reply.success()) << reply.error();
        Json exif = reply.data().at("exif");
        ASSERT_TRUE(exif.is_object()) << json::write(reply.data());
        EXPECT_EQ(exif.at("camera_make"), "\"" + ref.at("Make").get<std::string>() + "\"");
        EXPECT_EQ(exif.at("camera_model"), "\"EOS 5D \\\"Mark\\\" IV\"");
        EXPECT_EQ(ref.at("Model"), "EOS 5D \"Mark\" IV");
        std::string date = ref.at("ModifyDate");
        // Only the first ten characters, the date, change their colons to dashes; the time keeps
        // its own.
        std::replace(date.begin(), date.begin() + 10, ':', '-');
        EXPECT_EQ(exif.at("datetime"), date);
        // exiftool stores the coordinates as rationals, so they are compared with a tolerance.
        EXPECT_NEAR(exif.at("gps_latitude").get<double>(), ref.at("GPSLatitude").get<double>(), 1e-6);
        // States the sign on its own, so the test does not rest on the reference value alone.
        EXPECT_LT(exif.at("gps_latitude").get<double>(), 0);
        EXPECT_NEAR(exif.at("gps_longitude").get<double>(), ref.at("GPSLongitude").get<double>(), 1e-6);
        EXPECT_EQ(exif.at("focal_length"), fmt::format("{} mm", ref.at("FocalLength").get<double>()));
        EXPECT_EQ(exif.at("iso_speed"), fmt::to_string(ref.at("ISO").get<int>()));
        // The reference is a decimal number of seconds: 1 / 0.004 is rounded to 250 to rebuild the
        // fraction.
        EXPECT_EQ(exif.at("exposure_time"), fmt::format("1/{} s", std::lround(1 / ref.at("ExposureTime").get<double>())));
        EXPECT_EQ(exif.at("f_number"), fmt::format("f/{}", ref.at("FNumber").get<double>()));
        EXPECT_EQ(ref.at("Orientation"), 3);
        EXPECT_EQ(exif.at("orientation"), "row 0 at bottom and column 0 at right");
    }
}

// One entry of IFD0 in a JPEG's EXIF changed in place: its type, or its value (an offset).
std::string patch_ifd0_entry(std::string file, std::uint16_t tag, bool type, std::uint32_t value) {
    // Offsets in the block count from the byte after this 6-byte prefix, so positions in the file
    // are found by adding tiff. The file must contain the prefix.
    const std::size_t tiff = file.find(std::string("Exif\0\0", 6)) + 6;
    const bool little = file[tiff] == 'I';
    // Takes the most significant byte first, which in a little-endian file is the last one: 08 00
    // 00 00 is read from its end and gives 8. The cast to an unsigned byte keeps values above 0x7f
    // from being sign extended.
    auto get = [&](std::size_t at, int bytes) {
        std::uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) {
            const auto b = static_cast<std::uint8_t>(file[at + (little ? bytes - 1 - i : i)]);
            v = v << 8 | b;
        }
        return v;
    };
    // The inverse of get, starting with the lowest byte. It overwrites bytes without changing the
    // length, so the other offsets and the segment length stay valid.
    auto put = [&](std::size_t at, int bytes, std::uint32_t v) {
        for (int i = 0; i < bytes; ++i) file[at + (little ? i : bytes - 1 - i)] = static_cast<char>(v >> (8 * i));
    };
    // Bytes 4 to 7 of the header hold the offset of IFD0.
    const std::size_t ifd0 = tiff + get(tiff + 4, 4);
    for (std::uint32_t i = 0; i < get(ifd0, 2); ++i) {
        const std::size_t entry = ifd0 + 2 + 12 * i;
        if (get(entry, 2) != tag) continue;
        // A type is 2 bytes at +2 and a value 4 bytes at +8; the flag selects which one is
        // replaced.
        if (type) put(entry + 2, 2, value);
        else put(entry + 8, 4, value);
        return file;
    }
    // Records a failure without stopping the test, and the file is returned unchanged.
    ADD_FAILURE() << "no entry " << tag;
    return file;
}

// A JPEG that exiftool wrote, with one pointer of IFD0 damaged: the GPS directory at offset 0 (empty), the
// Exif pointer typed SHORT or ASCII. exiftool -j -n still reads what the damage leaves; so does the shell.
TEST(ExifCommand, DamagedPointersCostOnlyTheirDirectory) {
    ScratchFolder scratch;
    const std::string path = scratch / "shot.jpg";
    make_fixture({"/usr/bin/python3", "-c", "from PIL import Image; import sys; Image.new('RGB',(6,4)).save(sys.argv[1])", path});
    make_fixture({"/usr/bin/exiftool", "-q", "-overwrite_original", "-Make=Canon", "-Model=EOS", "-ModifyDate=2016:09:05 12:34:56",
                  "-GPSLatitude=41.4036", "-GPSLatitudeRef=N", "-GPSLongitude=2.174", "-GPSLongitudeRef=E", "-ISO=400",
                  "-ExposureTime=1/250", "-FNumber=2.8", "-FocalLength=50", "-Orientation#=6", path});
    // Read once, so each case damages a fresh copy and the damage does not accumulate.
    const std::string original = read_bytes(path);
    struct Case {
        const char* name;
        std::uint16_t tag;
        bool type;
        // For the GPS case this is the new offset of the directory; for the two Exif cases it is a
        // type code, 3 for SHORT and 2 for ASCII.
        std::uint32_t value;
    } cases[] = {
        {"gps-empty.jpg", 0x8825, false, 0},
        {"exif-short.jpg", 0x8769, true, 3},
        {"exif-ascii.jpg", 0x8769, true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string damaged = scratch.write(c.name, patch_ifd0_entry(original, c.tag, c.type, c.value));
        ProgramResult read = run_program({"/usr/bin/exiftool", "-j", "-n", "-Make", "-Model", "-ModifyDate", "-GPSLatitude",
                                          "-GPSLongitude", "-FocalLength", "-ISO", "-ExposureTime", "-FNumber", "-Orientation", damaged});
        ASSERT_EQ(read.status, 0) << read.err;
        const Json ref = parse(read.out)[0];
        Reply reply = info(damaged);
        ASSERT_TRUE(reply.success()) << reply.error();
        const Json exif = reply.data().at("exif");
        ASSERT_TRUE(exif.is_object()) << json::write(reply.data());
        // IFD0's own tags survive every case; the damaged directory's tags are gone from both readers.
        EXPECT_EQ(exif.at("camera_make"), "\"Canon\"");
        EXPECT_EQ(exif.at("datetime"), "2016-09-05 12:34:56");
        EXPECT_EQ(exif.at("orientation"), "row 0 at right and column 0 at top");
        // Compares a null key here with a missing key in exiftool's output, which leaves out tags
        // it did not find. The expectation follows what exiftool reads from the same damaged file,
        // so no list is kept for each case.
        auto same_presence = [&](const char* ours, const char* theirs) {
            EXPECT_EQ(!exif.at(ours).is_null(), ref.contains(theirs)) << ours << " " << json::write(exif) << " " << read.out;
        };
        same_presence("camera_model", "Model");
        same_presence("gps_latitude", "GPSLatitude");
        same_presence("gps_longitude", "GPSLongitude");
        same_presence("focal_length", "FocalLength");
        same_presence("iso_speed", "ISO");
        same_presence("exposure_time", "ExposureTime");
        same_presence("f_number", "FNumber");
        // The values are compared only where exiftool found them; in the other cases the presence
        // check above has already covered the key.
        if (ref.contains("ISO")) {
            EXPECT_EQ(exif.at("iso_speed"), fmt::to_string(ref.at("ISO").get<int>()));
        }
        if (ref.contains("GPSLatitude")) {
            // The references are N and E, so the signed and unsigned forms are equal and no
            // Composite tag is needed.
            EXPECT_NEAR(exif.at("gps_latitude").get<double>(), ref.at("GPSLatitude").get<double>(), 1e-6);
        }
    }
}

}  // namespace
}  // namespace tamrik
