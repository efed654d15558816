// The encoding labels and decoders, checked against Python's codecs (an independent reader) wherever
// Python decodes as the standard does, and against code points checked by hand from the standard's
// indexes and decoder steps where the two differ.
#include "support/text/text_encoding.hpp"

#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/scratch_folder.hpp"

namespace tamrik::text_encoding {
namespace {

std::string hex_bytes(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) out += fmt::format("{:02X}", c);
    return out;
}

std::string bytes_of(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

// Code points of UTF-8 text as "41 FFFD 20AC".
std::string code_points(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = text[i];
        char32_t cp;
        std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
        for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out += fmt::format("{}{:X}", out.empty() ? "" : " ", static_cast<unsigned>(cp));
        i += n;
    }
    return out;
}

std::string strict_points(Encoding encoding, std::string_view bytes) {
    auto text = decode_strict(encoding, bytes);
    return text ? code_points(*text) : "-";
}

// Python's decoding of each byte string: code points as above, or "-" where the codec refuses it.
std::vector<std::string> python_decode(const std::string& codec, const std::vector<std::string>& inputs) {
    testing::ScratchFolder scratch;
    const auto in = scratch.path() / "in.txt", out = scratch.path() / "out.txt";
    {
        std::ofstream file(in);
        for (const auto& bytes : inputs) file << hex_bytes(bytes) << '\n';
    }
    const std::string script = std::string(std::getenv("TAMRIK_TEST_DATA")) + "/python_decode.py";
    const std::string command =
        fmt::format("/usr/bin/python3 '{}' '{}' < '{}' > '{}'", script, codec, in.string(), out.string());
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<std::string> lines;
    std::ifstream file(out);
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    EXPECT_EQ(lines.size(), inputs.size());
    return lines;
}

// Every mismatch with Python over the given inputs: input hex -> "ours | python".
std::map<std::string, std::string> differences(Encoding encoding, const std::string& codec,
                                               const std::vector<std::string>& inputs) {
    const auto theirs = python_decode(codec, inputs);
    std::map<std::string, std::string> diff;
    for (std::size_t i = 0; i < inputs.size() && i < theirs.size(); ++i) {
        const std::string ours = strict_points(encoding, inputs[i]);
        if (ours != theirs[i]) diff[hex_bytes(inputs[i])] = ours + " | " + theirs[i];
    }
    return diff;
}

TEST(TextEncodingLabels, LabelsFindTheirEncodingByTheStandardsRule) {
    struct Case {
        std::string label;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {"utf-8", "UTF-8"},
        {" UTF-8 ", "UTF-8"},
        {"\t\n\f\rutf8\r\n", "UTF-8"},
        {"UNICODE-1-1-UTF-8", "UTF-8"},
        {"latin1", "windows-1252"},
        {"ISO-8859-1", "windows-1252"},
        {"us-ascii", "windows-1252"},
        {"iso-8859-9", "windows-1254"},
        {"tis-620", "windows-874"},
        {"iso-8859-11", "windows-874"},
        {"Shift_JIS", "Shift_JIS"},
        {"ms932", "Shift_JIS"},
        {"gb2312", "GBK"},
        {"GB18030", "gb18030"},
        {"big5-hkscs", "Big5"},
        {"korean", "EUC-KR"},
        {"iso-2022-kr", "replacement"},
        {"hz-gb-2312", "replacement"},
        {"utf-16", "UTF-16LE"},
        {"unicodefffe", "UTF-16BE"},
        {"x-mac-ukrainian", "x-mac-cyrillic"},
        {"koi8-ru", "KOI8-U"},
        {"logical", "ISO-8859-8-I"},
        {"visual", "ISO-8859-8"},
        {"iso-8859-16", "ISO-8859-16"},
        {"x-user-defined", "x-user-defined"},
        {"", std::nullopt},
        {"raw", std::nullopt},
        {"utf-7", std::nullopt},
        {"utf-32", std::nullopt},
        {"iso-8859-12", std::nullopt},
        {"utf-8x", std::nullopt},
        {"utf -8", std::nullopt},
        {"\v utf-8", std::nullopt},             // vertical tab is no ASCII white space of the standard
        {"\xC2\xA0utf-8", std::nullopt},        // nor is a no-break space
        {"UTF\xE2\x80\x90" "8", std::nullopt},  // a Unicode hyphen is not "-"
    };
    for (const auto& c : cases) {
        auto found = find_encoding(c.label);
        SCOPED_TRACE(c.label);
        if (!c.name) {
            EXPECT_FALSE(found);
            continue;
        }
        ASSERT_TRUE(found);
        EXPECT_EQ(name(*found), *c.name);
    }
    EXPECT_EQ(lower_case_name(*find_encoding("sjis")), "shift_jis");
    EXPECT_EQ(lower_case_name(*find_encoding("cp1252")), "windows-1252");
    EXPECT_EQ(lower_case_name(*find_encoding("unicode")), "utf-16le");
}

// Each single-byte encoding against the Python codec of the same table. Python leaves the C1 bytes of the
// Windows code pages undefined where the standard gives them the C1 control of the same number, and its
// KOI8-U is the RFC's without the two Belarusian letters; every other byte must agree.
TEST(TextEncodingSingleByte, EveryHighByteAgreesWithPythonBeyondTheKnownDifferences) {
    const std::pair<const char*, const char*> encodings[] = {
        {"IBM866", "cp866"},           {"ISO-8859-2", "iso8859_2"},   {"ISO-8859-3", "iso8859_3"},
        {"ISO-8859-4", "iso8859_4"},   {"ISO-8859-5", "iso8859_5"},   {"ISO-8859-6", "iso8859_6"},
        {"ISO-8859-7", "iso8859_7"},   {"ISO-8859-8", "iso8859_8"},   {"ISO-8859-8-I", "iso8859_8"},
        {"ISO-8859-10", "iso8859_10"}, {"ISO-8859-13", "iso8859_13"}, {"ISO-8859-14", "iso8859_14"},
        {"ISO-8859-15", "iso8859_15"}, {"ISO-8859-16", "iso8859_16"}, {"KOI8-R", "koi8_r"},
        {"KOI8-U", "koi8_u"},          {"macintosh", "mac_roman"},    {"windows-874", "cp874"},
        {"windows-1250", "cp1250"},    {"windows-1251", "cp1251"},    {"windows-1252", "cp1252"},
        {"windows-1253", "cp1253"},    {"windows-1254", "cp1254"},    {"windows-1255", "cp1255"},
        {"windows-1256", "cp1256"},    {"windows-1257", "cp1257"},    {"windows-1258", "cp1258"},
        {"x-mac-cyrillic", "mac_cyrillic"},
    };
    std::vector<std::string> bytes;
    for (unsigned b = 0; b < 256; ++b) bytes.push_back(std::string(1, static_cast<char>(b)));
    for (const auto& [label, codec] : encodings) {
        SCOPED_TRACE(label);
        const Encoding encoding = *find_encoding(label);
        std::map<std::string, std::string> expected;
        if (std::string_view(label).starts_with("windows-")) {
            const auto python = python_decode(codec, bytes);
            for (unsigned b = 0x80; b <= 0x9F && b < python.size(); ++b)
                if (python[b] == "-") expected[fmt::format("{:02X}", b)] = fmt::format("{:X} | -", b);
        }
        if (encoding == Encoding::Koi8U) {
            expected["AE"] = "45E | 255D";
            expected["BE"] = "40E | 256C";
        }
        EXPECT_EQ(differences(encoding, codec, bytes), expected);
    }
}

// The byte pairs of the double-byte encodings against Python's codecs: all pairs agree but those listed,
// where Python's table is not the standard's index.
TEST(TextEncodingDoubleByte, EveryPairAgreesWithPythonBeyondTheKnownDifferences) {
    std::vector<std::string> pairs;
    for (unsigned lead = 0x81; lead <= 0xFE; ++lead)
        for (unsigned trail = 0x40; trail <= 0xFE; ++trail)
            pairs.push_back({static_cast<char>(lead), static_cast<char>(trail)});

    // Shift_JIS is Windows-31J, which Python has; the pairs of its lead bytes are the same everywhere.
    std::vector<std::string> shift_jis_pairs;
    for (const auto& pair : pairs) {
        const unsigned lead = static_cast<unsigned char>(pair[0]);
        if (lead <= 0x9F || (lead >= 0xE0 && lead <= 0xFC)) shift_jis_pairs.push_back(pair);
    }
    EXPECT_EQ(differences(Encoding::ShiftJis, "cp932", shift_jis_pairs), (std::map<std::string, std::string>{}));

    // EUC-KR is Windows 949 without the user-defined rows C9 and FE, which Python refuses too.
    EXPECT_EQ(differences(Encoding::EucKr, "cp949", pairs), (std::map<std::string, std::string>{}));

    // gb18030: Python keeps GB18030-2005, whose private-use code points the 2022 edition replaced by the
    // encoded characters; A8BC is U+1E3F in the index (its old private-use value is reached by 8135F437).
    const std::map<std::string, std::string> gb18030 = {
        {"A6D9", "FE10 | E78D"}, {"A6DA", "FE12 | E78E"}, {"A6DB", "FE11 | E78F"}, {"A6DC", "FE13 | E790"},
        {"A6DD", "FE14 | E791"}, {"A6DE", "FE15 | E792"}, {"A6DF", "FE16 | E793"}, {"A6EC", "FE17 | E794"},
        {"A6ED", "FE18 | E795"}, {"A6F3", "FE19 | E796"}, {"A8BC", "1E3F | E7C7"}, {"FE59", "9FB4 | E81E"},
        {"FE61", "9FB5 | E826"}, {"FE66", "9FB6 | E82B"}, {"FE67", "9FB7 | E82C"}, {"FE6D", "9FB8 | E832"},
        {"FE7E", "9FB9 | E843"}, {"FE90", "9FBA | E854"}, {"FEA0", "9FBB | E864"},
    };
    EXPECT_EQ(differences(Encoding::Gb18030, "gb18030", pairs), gb18030);

    // Big5: the standard's index is HKSCS-2008 with the Windows forms of the Big5 symbols; Python's
    // big5hkscs is HKSCS-2004 on the older Big5 symbols. Pairs only the newer table has are not compared.
    auto big5 = differences(Encoding::Big5, "big5hkscs", pairs);
    for (auto it = big5.begin(); it != big5.end();) {
        if (it->second.ends_with("| -")) it = big5.erase(it);
        else ++it;
    }
    const std::map<std::string, std::string> big5_symbols = {
        {"A145", "2027 | 2022"}, {"A14E", "FE51 | FF64"}, {"A1C2", "AF | 203E"},   {"A1E3", "FF5E | 223C"},
        {"A1F2", "2295 | 2641"}, {"A1F3", "2299 | 2609"}, {"A241", "2215 | FF0F"}, {"A242", "FE68 | FF3C"},
        {"A244", "FFE5 | A5"},   {"A246", "FFE0 | A2"},   {"A247", "FFE1 | A3"},
    };
    EXPECT_EQ(big5, big5_symbols) << "pairs where both decode and differ";
}

// Code points checked by hand against the standard's indexes and decoder steps, and the faults: how many
// U+FFFD each gives and which byte is read again.
TEST(TextEncodingDecoders, DecodeAsTheStandardsDecodersDo) {
    struct Case {
        const char* label;
        const char* hex;
        const char* points;  // of decode(); "" for no output
    };
    const Case cases[] = {
        // UTF-8: each maximal ill-formed subsequence is one U+FFFD.
        {"utf-8", "61FF620AE282", "61 FFFD 62 A FFFD"},
        {"utf-8", "EFBBBF41", "FEFF 41"},
        {"utf-8", "EDA080", "FFFD FFFD FFFD"},
        // UTF-16: lone surrogates, a lead surrogate followed by a plain unit, an odd last byte.
        {"utf-16le", "41003DD802DE", "41 1F602"},
        {"utf-16be", "0041D83DDE02", "41 1F602"},
        {"utf-16le", "00DC4100", "FFFD 41"},
        {"utf-16le", "3DD84100", "FFFD 41"},
        {"utf-16le", "410042", "41 FFFD"},
        {"utf-16le", "3DD8", "FFFD"},
        {"utf-16le", "3DD841", "FFFD"},
        {"utf-16le", "FFFE4100", "FEFF 41"},
        // Single-byte: the standard's own entries.
        {"windows-1252", "80819F", "20AC 81 178"},
        {"windows-1253", "AAD2FF", "FFFD FFFD FFFD"},
        {"windows-874", "DBFC", "FFFD FFFD"},
        {"iso-8859-2", "80A1FF", "80 104 2D9"},
        {"koi8-u", "AEBEA4", "45E 40E 454"},
        {"iso-8859-8", "A1FD", "FFFD 200E"},
        {"macintosh", "DBF0", "20AC F8FF"},
        {"x-user-defined", "4180FF", "41 F780 F7FF"},
        // gb18030 and GBK share one decoder.
        {"gb18030", "80", "20AC"},
        {"gbk", "80B0A1", "20AC 554A"},
        {"gb18030", "81308130", "80"},
        {"gb18030", "8135F437", "E7C7"},
        {"gb18030", "8431A439", "FFFF"},
        {"gb18030", "90308130", "10000"},
        {"gb18030", "E3329A35", "10FFFF"},
        {"gb18030", "E3329A36", "FFFD"},
        {"gb18030", "8431A530", "FFFD"},
        {"gb18030", "FF", "FFFD"},
        {"gb18030", "8141", "4E04"},
        {"gb18030", "8130", "FFFD"},
        {"gb18030", "81308141", "FFFD 30 4E04"},
        {"gb18030", "813081", "FFFD"},
        {"gb18030", "8120", "FFFD 20"},
        // Big5: the four pairs that are two code points, a user-defined lead, an ASCII trail read again.
        {"big5", "8862886488A388A5", "CA 304 CA 30C EA 304 EA 30C"},
        {"big5", "A440", "4E00"},
        {"big5", "A3E1", "20AC"},
        {"big5", "8840", "31C0"},
        {"big5", "8140", "FFFD 40"},
        {"big5", "A420", "FFFD 20"},
        {"big5", "A480", "FFFD"},
        {"big5", "80", "FFFD"},
        {"big5", "A4", "FFFD"},
        // EUC-KR: Unified Hangul Code, no user-defined rows.
        {"euc-kr", "B0A18141", "AC00 AC02"},
        {"euc-kr", "C9A1", "FFFD"},
        {"euc-kr", "B020", "FFFD 20"},
        {"euc-kr", "B0", "FFFD"},
        // Shift_JIS: ASCII and 0x80 as they are, half-width katakana, user-defined area, extensions.
        {"shift_jis", "5C7E80", "5C 7E 80"},
        {"shift_jis", "A1DF", "FF61 FF9F"},
        {"shift_jis", "815F8160", "FF3C FF5E"},
        {"shift_jis", "F040F9FC", "E000 E757"},
        {"shift_jis", "8740ED40FA40", "2460 7E8A 2170"},
        {"shift_jis", "A0", "FFFD"},
        {"shift_jis", "8120", "FFFD 20"},
        {"shift_jis", "81", "FFFD"},
        // EUC-JP: the same JIS X 0208 index, half-width katakana, JIS X 0212.
        {"euc-jp", "A4A2A1C1", "3042 FF5E"},
        {"euc-jp", "ADA1", "2460"},
        {"euc-jp", "8EA1", "FF61"},
        {"euc-jp", "8FB0A1", "4E02"},
        {"euc-jp", "8FA2B7", "FF5E"},
        {"euc-jp", "8E41", "FFFD 41"},
        {"euc-jp", "8FA2", "FFFD"},
        {"euc-jp", "A4", "FFFD"},
        // ISO-2022-JP: the escapes, the Roman set, katakana, an escape right after an escape.
        {"iso-2022-jp", "1B244224221B2842", "3042"},
        {"iso-2022-jp", "1B284A5C7E1B2842", "A5 203E"},
        {"iso-2022-jp", "1B2849311B2842", "FF71"},
        {"iso-2022-jp", "1B28421B284241", "FFFD 41"},
        {"iso-2022-jp", "1B2441", "FFFD 24 41"},
        {"iso-2022-jp", "1B41", "FFFD 41"},
        {"iso-2022-jp", "0E41", "FFFD 41"},
        {"iso-2022-jp", "1B244224", "FFFD"},
        {"iso-2022-jp", "1B2442241B2842", "FFFD"},
        {"iso-2022-jp", "1B", "FFFD"},
        {"iso-2022-jp", "80", "FFFD"},
        // replacement: any input is one U+FFFD, none is nothing.
        {"replacement", "414243", "FFFD"},
        {"replacement", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.label, c.hex));
        const Encoding encoding = *find_encoding(c.label);
        const std::string bytes = bytes_of(c.hex);
        const std::string decoded = decode(encoding, bytes);
        EXPECT_EQ(code_points(decoded), c.points);
        // The strict form agrees where there is no fault and gives none at the first one.
        const bool faulty = std::string_view(c.points).find("FFFD") != std::string_view::npos &&
                            std::string_view(c.hex) != "EFBFBD";
        auto strict = decode_strict(encoding, bytes);
        EXPECT_EQ(strict.has_value(), !faulty);
        if (strict) {
            EXPECT_EQ(*strict, decoded);
        }
    }
}

// The text of bytes given in pieces, each piece through PieceDecoder.
std::string decoded_in_pieces(Encoding encoding, const std::vector<std::string_view>& pieces) {
    PieceDecoder decoder(encoding);
    std::string text;
    for (auto piece : pieces) EXPECT_TRUE(decoder.add(piece, text, text.max_size()));
    EXPECT_TRUE(decoder.finish(text, text.max_size()));
    return text;
}

// However the bytes are cut, their text is the text decode() makes of them whole: bytes of every kind a
// decoder's state turns on (leading bytes, ASCII digits and letters, surrogate halves, escapes, bytes
// never valid), cut at random into pieces of none to five bytes, in every encoding with a state of its
// own and two without. ISO-2022-JP is also made of its escapes, whole, begun or broken, and the bytes
// each of its states reads, so that its state switches often between the cuts.
TEST(TextEncodingPieces, PiecesDecodeAsTheWholeDoes) {
    std::vector<std::string> bytes_alphabet;
    for (char byte : bytes_of("001B2428294241494A4E30393140207E808184858E8F9FA0A1A4B0BFC3D8DBDCDEE2E3EDF0FEFF"))
        bytes_alphabet.emplace_back(1, byte);
    const std::vector<std::string> escapes_alphabet = {"\x1B(B", "\x1B(J", "\x1B(I", "\x1B$@", "\x1B$B", "\x1B",
                                                       "\x1B(", "\x1B$", "(", "$", "B", "a", "0!", "\\", "~",
                                                       "\n", "\x0E", "\x80", "1"};
    const struct Case {
        const char* label;
        const std::vector<std::string>& alphabet;
    } cases[] = {{"utf-8", bytes_alphabet},     {"utf-16le", bytes_alphabet},     {"utf-16be", bytes_alphabet},
                 {"gb18030", bytes_alphabet},   {"gbk", bytes_alphabet},          {"big5", bytes_alphabet},
                 {"euc-kr", bytes_alphabet},    {"shift_jis", bytes_alphabet},    {"euc-jp", bytes_alphabet},
                 {"iso-2022-jp", bytes_alphabet}, {"iso-2022-jp", escapes_alphabet}, {"replacement", bytes_alphabet},
                 {"windows-1252", bytes_alphabet}, {"x-user-defined", bytes_alphabet}};
    std::mt19937 random(68);
    for (const auto& c : cases) {
        const Encoding encoding = *find_encoding(c.label);
        for (int round = 0; round < 4000; ++round) {
            std::string bytes;
            for (std::size_t n = random() % 25; n > 0; --n) bytes += c.alphabet[random() % c.alphabet.size()];
            std::vector<std::string_view> pieces;
            for (std::size_t at = 0; at < bytes.size();) {
                const std::size_t size = std::min<std::size_t>(random() % 6, bytes.size() - at);
                pieces.push_back(std::string_view(bytes).substr(at, size));
                at += size;
            }
            ASSERT_EQ(code_points(decoded_in_pieces(encoding, pieces)), code_points(decode(encoding, bytes)))
                << c.label << " " << hex_bytes(bytes);
        }
    }
}

// The text of a piece is written as soon as no later byte can change it, and only then: ISO-2022-JP's
// text is written up to its last byte read in the ASCII state, the bytes of another set or of an escape
// begun waiting for what follows, so that a body of ASCII text is never held whole as its bytes.
TEST(TextEncodingPieces, ISO2022JPTextIsWrittenOnceTheASCIIStateSettlesIt) {
    const Encoding encoding = *find_encoding("iso-2022-jp");
    const struct Case {
        std::string piece;
        std::string written;  // the text written once the piece is added, UTF-8
    } steps[] = {
        {"plain", "plain"},
        {"\x1B$B0!", "plain"},                   // a kanji: the set may switch back at any byte
        {"\x1B(B", "plain"},                     // back to ASCII, no byte read in it yet
        {"a\x1B", "plain\xE4\xBA\x9C" "a"},       // read in ASCII: settled, the escape begun waits
        {"(Jx", "plain\xE4\xBA\x9C" "a"},          // Roman: a backslash or tilde would read otherwise
        {"\x1B(Bz", "plain\xE4\xBA\x9C" "axz"},
    };
    PieceDecoder decoder(encoding);
    std::string text;
    std::string whole;
    for (const auto& step : steps) {
        whole += step.piece;
        ASSERT_TRUE(decoder.add(step.piece, text, text.max_size()));
        EXPECT_EQ(text, step.written) << hex_bytes(whole);
    }
    ASSERT_TRUE(decoder.finish(text, text.max_size()));
    EXPECT_EQ(text, decode(encoding, whole));
}

// The text is held to its limit as it is written: a text of exactly the limit is written, one of a byte
// more stops there, whether decoded whole or in pieces, and whatever the encoding makes of a byte.
TEST(TextEncodingPieces, TheTextStopsAtItsLimit) {
    struct Case {
        const char* label;
        std::string bytes;
        std::size_t text_size;
    } cases[] = {
        {"windows-1252", std::string(1000, '\xE9'), 2000},   // two bytes of text a byte
        {"windows-1252", std::string(1000, '\x80'), 3000},   // the euro sign: three
        {"utf-8", std::string(1000, '\xFF'), 3000},          // U+FFFD for each
        {"shift_jis", std::string(1000, 'a'), 1000},
        {"iso-2022-jp", std::string(1000, '\x80'), 3000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Encoding encoding = *find_encoding(c.label);
        for (std::size_t most : {c.text_size, c.text_size - 1}) {
            const bool fits = most == c.text_size;
            std::string whole;
            EXPECT_EQ(decode_append(encoding, c.bytes, whole, most), fits);
            EXPECT_LE(whole.size(), most);
            PieceDecoder decoder(encoding);
            std::string text;
            bool written = true;
            for (std::size_t at = 0; at < c.bytes.size() && written; at += 7)
                written = decoder.add(std::string_view(c.bytes).substr(at, 7), text, most);
            written = written && decoder.finish(text, most);
            EXPECT_EQ(written, fits);
            EXPECT_LE(text.size(), most);
            if (fits) {
                EXPECT_EQ(text, decode(encoding, c.bytes));
            }
        }
    }
}

TEST(TextEncodingDecoders, OnlyTheEncodingsOwnByteOrderMarkIsDropped) {
    struct Case {
        const char* label;
        const char* hex;
        const char* rest;
    };
    const Case cases[] = {
        {"utf-8", "EFBBBF41", "41"},     {"utf-8", "FFFE4100", "FFFE4100"}, {"utf-16le", "FFFE4100", "4100"},
        {"utf-16le", "FEFF0041", "FEFF0041"}, {"utf-16be", "FEFF0041", "0041"}, {"utf-16be", "FFFE", "FFFE"},
        {"windows-1252", "EFBBBF41", "EFBBBF41"}, {"utf-8", "41EFBBBF", "41EFBBBF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.label, c.hex));
        EXPECT_EQ(hex_bytes(without_own_bom(*find_encoding(c.label), bytes_of(c.hex))), c.rest);
    }
}

}  // namespace
}  // namespace tamrik::text_encoding
