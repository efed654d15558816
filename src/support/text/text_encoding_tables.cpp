#include "support/text/text_encoding_tables.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace tamrik::text_encoding::tables {
namespace {

struct ConverterClose {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterClose>;

// A converter that stops at the first fault, so that an unmapped sequence reads as "no code point"
// rather than as ICU's substitution character.
Converter open_converter(const char* icu_name) {
    UErrorCode status = U_ZERO_ERROR;
    Converter converter(ucnv_open(icu_name, &status));
    // The tables are part of the program: without them the decoders cannot exist at all.
    if (U_FAILURE(status) || !converter) std::abort();
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    return converter;
}

// The one code point that ICU decodes these bytes to, or 0.
char32_t decode_one(UConverter* converter, std::string_view bytes) {
    ucnv_reset(converter);
    char16_t units[4];
    UChar* target = reinterpret_cast<UChar*>(units);
    const char* source = bytes.data();
    UErrorCode status = U_ZERO_ERROR;
    ucnv_toUnicode(converter, &target, target + 4, &source, bytes.data() + bytes.size(), nullptr, true, &status);
    const std::size_t count = static_cast<std::size_t>(target - reinterpret_cast<UChar*>(units));
    if (U_FAILURE(status) || source != bytes.data() + bytes.size()) return 0;
    if (count == 1 && (units[0] < 0xD800 || units[0] > 0xDFFF)) return units[0];
    if (count == 2 && units[0] >= 0xD800 && units[0] <= 0xDBFF && units[1] >= 0xDC00 && units[1] <= 0xDFFF)
        return 0x10000 + ((char32_t(units[0]) - 0xD800) << 10) + (units[1] - 0xDC00);
    return 0;
}

const char* icu_single_byte_name(Encoding encoding) {
    switch (encoding) {
    case Encoding::Ibm866: return "ibm-866_P100-1995";
    case Encoding::Iso8859_2: return "ibm-912_P100-1995";
    case Encoding::Iso8859_3: return "ibm-913_P100-2000";
    case Encoding::Iso8859_4: return "ibm-914_P100-1995";
    case Encoding::Iso8859_5: return "ibm-915_P100-1995";
    case Encoding::Iso8859_6: return "ibm-1089_P100-1995";
    case Encoding::Iso8859_7: return "ibm-9005_X110-2007";
    case Encoding::Iso8859_8:
    case Encoding::Iso8859_8I: return "ibm-5012_P100-1999";
    case Encoding::Iso8859_10: return "iso-8859_10-1998";
    case Encoding::Iso8859_13: return "ibm-921_P100-1995";
    case Encoding::Iso8859_14: return "iso-8859_14-1998";
    case Encoding::Iso8859_15: return "ibm-923_P100-1998";
    case Encoding::Koi8R: return "ibm-878_P100-1996";
    case Encoding::Koi8U: return "ibm-1168_P100-2002";
    case Encoding::Macintosh: return "macos-0_2-10.2";
    case Encoding::Windows874: return "windows-874-2000";
    case Encoding::Windows1250: return "ibm-5346_P100-1998";
    case Encoding::Windows1251: return "ibm-5347_P100-1998";
    case Encoding::Windows1252: return "ibm-5348_P100-1997";
    case Encoding::Windows1253: return "ibm-5349_P100-1998";
    case Encoding::Windows1254: return "ibm-5350_P100-1998";
    case Encoding::Windows1255: return "ibm-9447_P100-2002";
    case Encoding::Windows1256: return "ibm-9448_X100-2005";
    case Encoding::Windows1257: return "ibm-9449_P100-2002";
    case Encoding::Windows1258: return "ibm-5354_P100-1998";
    case Encoding::XMacCyrillic: return "macos-7_3-10.2";
    default: return nullptr;
    }
}

bool is_windows_code_page(Encoding encoding) {
    return encoding == Encoding::Windows874 ||
           (encoding >= Encoding::Windows1250 && encoding <= Encoding::Windows1258);
}

// ICU has no ISO-8859-16; its upper half (0xA0..0xFF) as the standard's index gives it. 0x80..0x9F are the
// C1 controls, as in every ISO-8859 index.
constexpr char16_t kIso8859_16Upper[96] = {
    0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7, 0x0161, 0x00A9, 0x0218, 0x00AB,
    0x0179, 0x00AD, 0x017A, 0x017B, 0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7,
    0x017E, 0x010D, 0x0219, 0x00BB, 0x0152, 0x0153, 0x0178, 0x017C, 0x00C0, 0x00C1, 0x00C2, 0x0102,
    0x00C4, 0x0106, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A, 0x0170, 0x00D9, 0x00DA, 0x00DB,
    0x00DC, 0x0118, 0x021A, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x0111, 0x0144, 0x00F2, 0x00F3,
    0x00F4, 0x0151, 0x00F6, 0x015B, 0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF,
};

HighHalf build_single_byte(Encoding encoding) {
    HighHalf table{};
    if (encoding == Encoding::Iso8859_16) {
        for (unsigned i = 0; i < 0x20; ++i) table[i] = 0x80 + i;
        for (unsigned i = 0; i < 96; ++i) table[0x20 + i] = kIso8859_16Upper[i];
        return table;
    }
    Converter converter = open_converter(icu_single_byte_name(encoding));
    for (unsigned i = 0; i < 128; ++i) {
        const char byte = static_cast<char>(0x80 + i);
        table[i] = decode_one(converter.get(), std::string_view(&byte, 1));
    }
    // The standard's windows-* indexes give the bytes 0x80..0x9F that the code page leaves unassigned the
    // C1 control of the same number, as Windows itself decodes them; ICU leaves them unmapped.
    if (is_windows_code_page(encoding))
        for (unsigned i = 0; i < 0x20; ++i)
            if (table[i] == 0) table[i] = 0x80 + i;
    // Bytes that the standard leaves without a code point where ICU's table has one: Thai code page
    // bytes that ICU maps to private-use code points, and a Greek byte that ICU maps by a fallback.
    if (encoding == Encoding::Windows874)
        for (unsigned byte : {0xDB, 0xDC, 0xDD, 0xDE, 0xFC, 0xFD, 0xFE, 0xFF}) table[byte - 0x80] = 0;
    if (encoding == Encoding::Windows1253) table[0xAA - 0x80] = 0;
    // The standard's KOI8-U is the KOI8-RU variant: the two Belarusian letters in place of box drawings.
    if (encoding == Encoding::Koi8U) {
        table[0xAE - 0x80] = 0x045E;
        table[0xBE - 0x80] = 0x040E;
    }
    return table;
}

template <std::size_t... I>
std::array<HighHalf, sizeof...(I)> build_all_single_byte(std::index_sequence<I...>) {
    return {(icu_single_byte_name(static_cast<Encoding>(I)) || static_cast<Encoding>(I) == Encoding::Iso8859_16
                 ? build_single_byte(static_cast<Encoding>(I))
                 : HighHalf{})...};
}

std::string two_bytes(unsigned lead, unsigned trail) {
    return std::string{static_cast<char>(lead), static_cast<char>(trail)};
}

// gb18030 two-byte codes that ICU's 2005 table maps to private-use code points and the standard's index
// (since GB18030-2022) to the characters Unicode has since encoded.
struct Correction {
    std::uint16_t bytes;
    char32_t code_point;
};
constexpr Correction kGb18030Corrections[] = {
    {0xA6D9, 0xFE10}, {0xA6DA, 0xFE12}, {0xA6DB, 0xFE11}, {0xA6DC, 0xFE13}, {0xA6DD, 0xFE14}, {0xA6DE, 0xFE15},
    {0xA6DF, 0xFE16}, {0xA6EC, 0xFE17}, {0xA6ED, 0xFE18}, {0xA6F3, 0xFE19}, {0xFE59, 0x9FB4}, {0xFE61, 0x9FB5},
    {0xFE66, 0x9FB6}, {0xFE67, 0x9FB7}, {0xFE6D, 0x9FB8}, {0xFE7E, 0x9FB9}, {0xFE90, 0x9FBA}, {0xFEA0, 0x9FBB},
};

// Big5-HKSCS codes that ICU maps to private-use code points and the standard's index (HKSCS-2008) to the
// characters Unicode has since encoded.
constexpr Correction kBig5Corrections[] = {
    {0x8840, 0x31C0}, {0x8841, 0x31C1}, {0x8842, 0x31C2}, {0x8843, 0x31C3}, {0x8844, 0x31C4}, {0x8846, 0x31C5},
    {0x8849, 0x31C6}, {0x884A, 0x31C7}, {0x884D, 0x31C8}, {0x884F, 0x31C9}, {0x8850, 0x31CA}, {0x8851, 0x31CB},
    {0x8852, 0x31CC}, {0x8854, 0x31CD}, {0x8855, 0x31CE}, {0x88A9, 0x23DA}, {0x88AA, 0x23DB}, {0x8C43, 0x9FA6},
    {0x8C6D, 0x9FA7}, {0x8C74, 0x9FA8}, {0x8CB7, 0x9FA9}, {0x8CB9, 0x9FAA}, {0x8CBB, 0x9FAB}, {0x8CC0, 0x9FAC},
    {0x8CD7, 0x9FAD}, {0x8CD8, 0x9FAE}, {0x8CDA, 0x9FAF}, {0x8CED, 0x9FB2}, {0x8D48, 0x9FB3}, {0xC879, 0x31CF},
    {0xC8A1, 0x9FB0}, {0xC8A3, 0x9FB1},
};
// The first pointer of the standard's Big5 index: the leads 0x81..0x86 are a user-defined area there.
constexpr unsigned kBig5FirstPointer = 942;

bool is_private_use(char32_t c) { return c >= 0xE000 && c <= 0xF8FF; }

}  // namespace

const HighHalf& single_byte(Encoding encoding) {
    static const auto all = build_all_single_byte(std::make_index_sequence<static_cast<std::size_t>(Encoding::XUserDefined) + 1>{});
    return all[static_cast<std::size_t>(encoding)];
}

const std::vector<char32_t>& gb18030() {
    static const std::vector<char32_t> index = [] {
        Converter converter = open_converter("gb18030");
        std::vector<char32_t> out(126 * 190, 0);
        for (unsigned lead = 0x81; lead <= 0xFE; ++lead)
            for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
                if (trail == 0x7F) continue;
                const unsigned pointer = (lead - 0x81) * 190 + (trail - (trail < 0x7F ? 0x40 : 0x41));
                out[pointer] = decode_one(converter.get(), two_bytes(lead, trail));
            }
        for (const auto& fix : kGb18030Corrections) {
            const unsigned lead = fix.bytes >> 8, trail = fix.bytes & 0xFF;
            out[(lead - 0x81) * 190 + (trail - (trail < 0x7F ? 0x40 : 0x41))] = fix.code_point;
        }
        return out;
    }();
    return index;
}

char32_t gb18030_ranges(std::uint32_t pointer) {
    if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return 0;
    if (pointer == 7457) return 0xE7C7;
    // ICU computes the same ranges; the converter is per thread since a converter is not shareable.
    thread_local Converter converter = open_converter("gb18030");
    std::uint32_t rest = pointer;
    const unsigned b4 = rest % 10 + 0x30;
    rest /= 10;
    const unsigned b3 = rest % 126 + 0x81;
    rest /= 126;
    const unsigned b2 = rest % 10 + 0x30;
    const unsigned b1 = rest / 10 + 0x81;
    const std::string bytes{static_cast<char>(b1), static_cast<char>(b2), static_cast<char>(b3), static_cast<char>(b4)};
    return decode_one(converter.get(), bytes);
}

const std::vector<char32_t>& big5() {
    static const std::vector<char32_t> index = [] {
        Converter converter = open_converter("ibm-1375_P100-2008");
        std::vector<char32_t> out(126 * 157, 0);
        for (unsigned lead = 0x81; lead <= 0xFE; ++lead)
            for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
                if (trail > 0x7E && trail < 0xA1) continue;
                const unsigned pointer = (lead - 0x81) * 157 + (trail - (trail < 0x7F ? 0x40 : 0x62));
                out[pointer] = pointer < kBig5FirstPointer ? 0 : decode_one(converter.get(), two_bytes(lead, trail));
            }
        for (const auto& fix : kBig5Corrections) {
            const unsigned lead = fix.bytes >> 8, trail = fix.bytes & 0xFF;
            out[(lead - 0x81) * 157 + (trail - (trail < 0x7F ? 0x40 : 0x62))] = fix.code_point;
        }
        return out;
    }();
    return index;
}

const std::vector<char32_t>& jis0208() {
    static const std::vector<char32_t> index = [] {
        // Windows-31J holds JIS X 0208 with the NEC and IBM extensions, which is the standard's index.
        Converter converter = open_converter("ibm-943_P15A-2003");
        std::vector<char32_t> out(60 * 188, 0);
        for (unsigned pointer = 0; pointer < out.size(); ++pointer) {
            // The user-defined area is no part of the index (the Shift_JIS decoder maps it itself).
            if (pointer >= 8836 && pointer <= 10715) continue;
            const unsigned lead = pointer / 188, trail = pointer % 188;
            out[pointer] = decode_one(converter.get(), two_bytes(lead < 0x1F ? lead + 0x81 : lead + 0xC1,
                                                                 trail < 0x3F ? trail + 0x40 : trail + 0x41));
        }
        return out;
    }();
    return index;
}

const std::vector<char32_t>& jis0212() {
    static const std::vector<char32_t> index = [] {
        Converter converter = open_converter("euc-jp-2007");
        std::vector<char32_t> out(94 * 94, 0);
        for (unsigned row = 0; row < 94; ++row)
            for (unsigned cell = 0; cell < 94; ++cell) {
                const std::string bytes{'\x8F', static_cast<char>(0xA1 + row), static_cast<char>(0xA1 + cell)};
                out[row * 94 + cell] = decode_one(converter.get(), bytes);
            }
        return out;
    }();
    return index;
}

const std::vector<char32_t>& euc_kr() {
    static const std::vector<char32_t> index = [] {
        Converter converter = open_converter("windows-949-2000");
        std::vector<char32_t> out(126 * 190, 0);
        for (unsigned lead = 0x81; lead <= 0xFE; ++lead)
            for (unsigned trail = 0x41; trail <= 0xFE; ++trail)
                out[(lead - 0x81) * 190 + (trail - 0x41)] = decode_one(converter.get(), two_bytes(lead, trail));
        // ICU gives the user-defined rows (leads 0xC9 and 0xFE) private-use code points; the standard's index
        // has none there.
        for (auto& c : out)
            if (is_private_use(c)) c = 0;
        return out;
    }();
    return index;
}

}  // namespace tamrik::text_encoding::tables
