// The encodings of the WHATWG Encoding Standard: looking a label up to its encoding, the encoding's names,
// and decoding bytes to UTF-8 with a fresh decoder. The code-point tables come from ICU's converters,
// corrected where ICU's tables differ from the standard's indexes; the decoders' state machines (what is
// malformed, how many U+FFFD a fault gives, which byte is read again) are the standard's own.
//
//   auto encoding = text_encoding::find_encoding(" Latin1 ");   // windows-1252
//   text_encoding::name(*encoding);                              // "windows-1252"
//   text_encoding::decode(*encoding, bytes);                     // faults become U+FFFD
//   text_encoding::decode_strict(*encoding, bytes);              // none at the first fault
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamrik::text_encoding {

enum class Encoding : std::uint8_t {
    Utf8,
    Ibm866,
    Iso8859_2,
    Iso8859_3,
    Iso8859_4,
    Iso8859_5,
    Iso8859_6,
    Iso8859_7,
    Iso8859_8,
    Iso8859_8I,
    Iso8859_10,
    Iso8859_13,
    Iso8859_14,
    Iso8859_15,
    Iso8859_16,
    Koi8R,
    Koi8U,
    Macintosh,
    Windows874,
    Windows1250,
    Windows1251,
    Windows1252,
    Windows1253,
    Windows1254,
    Windows1255,
    Windows1256,
    Windows1257,
    Windows1258,
    XMacCyrillic,
    Gbk,
    Gb18030,
    Big5,
    EucJp,
    Iso2022Jp,
    ShiftJis,
    EucKr,
    Replacement,
    Utf16Be,
    Utf16Le,
    XUserDefined,
};

// The standard's "get an encoding": ASCII white space (tab, line feed, form feed, carriage return, space)
// around the label is ignored and ASCII letters are compared without case. None for an unknown label.
std::optional<Encoding> find_encoding(std::string_view label);

// The encoding's name as the standard writes it: "UTF-8", "windows-1252", "Shift_JIS", "UTF-16LE".
std::string_view name(Encoding encoding);
// The same in ASCII lower case: "utf-8", "windows-1252", "shift_jis", "utf-16le".
std::string lower_case_name(Encoding encoding);

// The bytes without a leading byte order mark of this encoding itself (EF BB BF for UTF-8, FF FE for
// UTF-16LE, FE FF for UTF-16BE); other encodings, and other marks, are left as they are.
std::string_view without_own_bom(Encoding encoding, std::string_view bytes);

// Decodes all bytes with a fresh decoder and flushes it; every fault becomes one U+FFFD as the standard's
// decoder reports it. A byte order mark is data here (see without_own_bom).
std::string decode(Encoding encoding, std::string_view bytes);
// The same with the standard's fatal error mode: none as soon as a fault is met.
std::optional<std::string> decode_strict(Encoding encoding, std::string_view bytes);
// Appends what decode() makes of the bytes to `text`, which it never takes past `most` bytes: false when
// the text of the bytes would, `text` then holding some of it (to be dropped).
bool decode_append(Encoding encoding, std::string_view bytes, std::string& text, std::size_t most);

// Decodes bytes that arrive in pieces to the very text decode() makes of them whole, however they are cut.
// The bytes at the end of a piece whose reading a later byte may still change are held back until the
// next piece, or the end, settles it:
// - UTF-8: a sequence begun and not yet complete (at most three bytes);
// - UTF-16: an odd byte, and a leading surrogate waiting for its trailing one (at most three bytes);
// - the multi-byte encodings of East Asia: the bytes after the last ASCII byte, which always leaves their
//   decoders as they start (for GBK and gb18030 an ASCII byte other than a digit, since a digit can be
//   the second byte of four);
// - ISO-2022-JP: the bytes after the last one read in its ASCII state (the state it starts in, or the one
//   ESC ( B switches to) other than the ESC of an escape, which leaves the decoder as it starts;
// - the single-byte encodings: nothing.
//
//   PieceDecoder decoder(Encoding::Windows1252);
//   for (auto piece : pieces) if (!decoder.add(piece, text, limit)) ...;  // the text passed the limit
//   if (!decoder.finish(text, limit)) ...;
class PieceDecoder {
public:
    explicit PieceDecoder(Encoding encoding) : encoding_(encoding) {}

    // Appends the text of the piece, but for the bytes held back, to `text`, as decode_append() does.
    bool add(std::string_view piece, std::string& text, std::size_t most);
    // The end of the bytes: those held back are read as the end of the text.
    bool finish(std::string& text, std::size_t most);

    // Where an ISO-2022-JP decoder stands after the bytes added so far, as far as cutting them goes.
    struct Iso2022JpScan {
        bool ascii = true;  // the set last switched to is ASCII
        char escape = 0;    // of an escape begun: ESC, or the '(' or '$' after it; 0 when none
    };

private:
    Encoding encoding_;
    std::string held_;
    bool replaced_ = false;  // the replacement encoding has written its one U+FFFD
    Iso2022JpScan iso_2022_jp_;
};

}  // namespace tamrik::text_encoding
