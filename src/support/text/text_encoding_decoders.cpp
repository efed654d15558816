// The decoders of the standard, one function each, over the tables of text_encoding_tables. Each reads
// the bytes in order and reports code points and faults to an Output; a fault in strict mode ends the run.
// "Read the byte again" in the standard's steps is a step back of the position here.
#include <algorithm>
#include <cstdint>

#include "support/text/text_encoding.hpp"
#include "support/text/text_encoding_tables.hpp"
#include "support/text/utf8.hpp"

namespace tamrik::text_encoding {
namespace {

// Where a decoder's text goes: appended to the caller's string, which never grows past `most` bytes. The
// first code point that would pass it ends the writing; the decoder still reads the rest of its input,
// which it was given whole anyway.
class Output {
public:
    // Holds a reference to the caller's string, which must outlive the Output. `most` limits the
    // whole string, text already in it included, not just what this run adds.
    Output(std::string& text, bool strict, std::size_t most) : strict_(strict), most_(most), text_(text) {}

    // A code point that does not fit is dropped without the decoder being told; the caller asks
    // full() afterwards. The whole UTF-8 length is tested first, so a sequence is not cut in half
    // at the limit.
    void code_point(char32_t c) {
        if (fits(utf8_length(c))) utf8::append(text_, c);
    }
    // A fault: U+FFFD, or the end of a strict run. Returns whether decoding goes on.
    bool fault() {
        if (strict_) {
            failed_ = true;
            return false;
        }
        // A full text is no reason to stop: true is returned even when the U+FFFD did not fit,
        // since the result speaks of strict mode alone.
        if (fits(kReplacement.size())) text_ += kReplacement;
        return true;
    }
    bool failed() const { return failed_; }
    bool full() const { return full_; }

private:
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    // Must agree with the number of bytes utf8::append writes, because fits() makes sure of the
    // room before the append: U+00A5 takes 2, U+20AC takes 3.
    static std::size_t utf8_length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }
    bool fits(std::size_t bytes) {
        // std::min keeps the subtraction from wrapping when the text is already past the limit:
        // with a limit of 10 and 12 bytes present the room is 0. Once set, full_ stays set: with 2
        // bytes of room a three-byte character is refused, and so is a one-byte letter after it,
        // which would otherwise leave a gap in the text.
        if (!full_ && bytes > most_ - std::min(most_, text_.size())) full_ = true;
        return !full_;
    }

    bool strict_;
    bool failed_ = false;
    bool full_ = false;
    std::size_t most_;
    std::string& text_;
};

using Bytes = std::string_view;

// The cast matters where plain char is signed: 0xE9 would widen to a huge unsigned value and miss
// the range tests of the decoders.
unsigned at(Bytes in, std::size_t i) { return static_cast<unsigned char>(in[i]); }
bool is_ascii(unsigned byte) { return byte < 0x80; }

// The table covers the upper half alone, so byte 0xE9 is entry 0x69. An entry of 0 means the byte
// has no code point and is a fault; a real U+0000 comes through the ASCII branch.
void decode_single_byte(Encoding encoding, Bytes in, Output& out) {
    const auto& table = tables::single_byte(encoding);
    for (std::size_t i = 0; i < in.size(); ++i) {
        const unsigned byte = at(in, i);
        if (is_ascii(byte)) out.code_point(byte);
        else if (char32_t c = table[byte - 0x80]) out.code_point(c);
        else if (!out.fault()) return;
    }
}

// Has no faults: 0x80..0xFF map in order to U+F780..U+F7FF.
void decode_x_user_defined(Bytes in, Output& out) {
    for (std::size_t i = 0; i < in.size(); ++i) {
        const unsigned byte = at(in, i);
        out.code_point(is_ascii(byte) ? byte : 0xF780 + byte - 0x80);
    }
}

// Reads whole units and keeps a lead surrogate until the next unit settles it. D83D then DE00
// gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
void decode_utf16(Bytes in, bool big_endian, Output& out) {
    std::optional<char32_t> lead_surrogate;
    std::size_t i = 0;
    // Written as i + 1 because size() - 1 would wrap on empty input. With an odd length the loop
    // leaves i on the last byte, which the test after it relies on.
    for (; i + 1 < in.size(); i += 2) {
        const char32_t unit = big_endian ? (at(in, i) << 8) | at(in, i + 1) : (at(in, i + 1) << 8) | at(in, i);
        if (lead_surrogate) {
            const char32_t lead = *lead_surrogate;
            // Cleared before the unit is looked at, so a lead is used once; if this unit is itself
            // a lead, it is stored afresh below.
            lead_surrogate.reset();
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                out.code_point(0x10000 + ((lead - 0xD800) << 10) + (unit - 0xDC00));
                continue;
            }
            // The unit after a lone lead surrogate is read again on its own.
            if (!out.fault()) return;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) lead_surrogate = unit;
        else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            if (!out.fault()) return;
        } else {
            out.code_point(unit);
        }
    }
    // An odd last byte or a lead surrogate left over: one fault for both.
    if (i < in.size() || lead_surrogate) out.fault();
}

// The three variables hold the bytes of a sequence begun, with 0 for "not read yet"; stored bytes
// are at least 0x30, so 0 is free for that. `second` is set only while `first` is, and `third`
// only while `second` is, hence the tests go from the longest sequence to the shortest. GBK is
// decoded here too.
void decode_gb18030(Bytes in, Output& out) {
    const auto& index = tables::gb18030();
    unsigned first = 0, second = 0, third = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const unsigned byte = at(in, i);
        if (third) {
            // The step back also makes up for the loop's ++i: from the fourth byte, i - 3 is the
            // first and the next round starts at the second. 81 30 81 41 gives one U+FFFD, then
            // '0', then 81 41 as a pair.
            if (byte < 0x30 || byte > 0x39) {
                // second, third and this byte are read again.
                i -= 3;
                first = second = third = 0;
                if (!out.fault()) return;
                continue;
            }
            // A number with mixed places: 10 values for the second and fourth bytes, 126 for the
            // third. 81 30 81 30 is 0; 90 30 81 30 is 15 * 10 * 126 * 10 = 189000, the first
            // pointer after the gap that gb18030_ranges() refuses.
            const std::uint32_t pointer =
                (((first - 0x81) * 10 + second - 0x30) * 126 + third - 0x81) * 10 + byte - 0x30;
            first = second = third = 0;
            if (char32_t c = tables::gb18030_ranges(pointer)) out.code_point(c);
            else if (!out.fault()) return;
            continue;
        }
        if (second) {
            if (byte >= 0x81 && byte <= 0xFE) {
                third = byte;
                continue;
            }
            i -= 2;  // second and this byte are read again
            first = second = 0;
            if (!out.fault()) return;
            continue;
        }
        if (first) {
            if (byte >= 0x30 && byte <= 0x39) {
                second = byte;
                continue;
            }
            const unsigned lead = first;
            first = 0;
            // 0x7F is no trail byte, so trails above it move down by one: 0x7E is cell 62 and 0x80
            // is cell 63, which makes 190 cells a lead.
            char32_t c = 0;
            if ((byte >= 0x40 && byte <= 0x7E) || (byte >= 0x80 && byte <= 0xFE))
                c = index[(lead - 0x81) * 190 + (byte - (byte < 0x7F ? 0x40 : 0x41))];
            if (c) {
                out.code_point(c);
                continue;
            }
            // An ASCII byte after a lead it does not fit is kept as text, so a stray lead cannot
            // swallow a line feed. A non-ASCII trail is used up together with the lead.
            if (is_ascii(byte)) --i;
            if (!out.fault()) return;
            continue;
        }
        if (is_ascii(byte)) out.code_point(byte);
        else if (byte == 0x80) out.code_point(0x20AC);
        else if (byte <= 0xFE) first = byte;
        else if (!out.fault()) return;
    }
    // One fault however many bytes are pending: the digit of a trailing 81 30 is not given back as
    // text.
    if (first || second || third) out.fault();
}

// The lead-and-trail decoders of Big5, EUC-KR and Shift_JIS share their shape: a pointer from the two
// bytes, its code point, and a fault that gives back an ASCII trail byte.
void decode_big5(Bytes in, Output& out) {
    const auto& index = tables::big5();
    unsigned lead = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const unsigned byte = at(in, i);
        if (lead) {
            const unsigned l = lead;
            lead = 0;
            // An optional and not 0 for "none", since 81 40 has pointer 0.
            std::optional<unsigned> pointer;
            // Trails 0x40..0x7E are cells 0..62 and 0xA1..0xFE are cells 63..156, so a lead has
            // 157 cells.
            if ((byte >= 0x40 && byte <= 0x7E) || (byte >= 0xA1 && byte <= 0xFE))
                pointer = (l - 0x81) * 157 + (byte - (byte < 0x7F ? 0x40 : 0x62));
            // Four codes stand for a letter with a combining mark: two code points.
            if (pointer == 1133u || pointer == 1135u || pointer == 1164u || pointer == 1166u) {
                // 88 62 has pointer 7 * 157 + 34 = 1133 and gives U+00CA U+0304. A table entry
                // holds a single code point, so these pairs are settled before the lookup.
                out.code_point(*pointer < 1164 ? 0x00CA : 0x00EA);
                out.code_point(*pointer == 1133 || *pointer == 1164 ? 0x0304 : 0x030C);
                continue;
            }
            if (pointer && index[*pointer]) {
                out.code_point(index[*pointer]);
                continue;
            }
            if (is_ascii(byte)) --i;
            if (!out.fault()) return;
            continue;
        }
        if (is_ascii(byte)) out.code_point(byte);
        else if (byte >= 0x81 && byte <= 0xFE) lead = byte;
        else if (!out.fault()) return;
    }
    if (lead) out.fault();
}

// Trails run from 0x41 to 0xFE without a gap in the count, and unassigned cells are 0 in the
// table. B0 A1 is 47 * 190 + 96 = 9026.
void decode_euc_kr(Bytes in, Output& out) {
    const auto& index = tables::euc_kr();
    unsigned lead = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const unsigned byte = at(in, i);
        if (lead) {
            const unsigned l = lead;
            lead = 0;
            char32_t c = 0;
            if (byte >= 0x41 && byte <= 0xFE) c = index[(l - 0x81) * 190 + (byte - 0x41)];
            if (c) {
                out.code_point(c);
                continue;
            }
            if (is_ascii(byte)) --i;
            if (!out.fault()) return;
            continue;
        }
        if (is_ascii(byte)) out.code_point(byte);
        else if (byte >= 0x81 && byte <= 0xFE) lead = byte;
        else if (!out.fault()) return;
    }
    if (lead) out.fault();
}

void decode_shift_jis(Bytes in, Output& out) {
    const auto& index = tables::jis0208();
    unsigned lead = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const unsigned byte = at(in, i);
        if (lead) {
            const unsigned l = lead;
            lead = 0;
            std::optional<unsigned> pointer;
            // The two lead ranges are joined into one run of rows: 0x81..0x9F are 0..30 and
            // 0xE0..0xFC are 31..59. 83 41 is 2 * 188 + 1 = 377.
            if ((byte >= 0x40 && byte <= 0x7E) || (byte >= 0x80 && byte <= 0xFC))
                pointer = (l - (l < 0xA0 ? 0x81 : 0xC1)) * 188 + byte - (byte < 0x7F ? 0x40 : 0x41);
            // The user-defined area is computed, as the table holds 0 there: F0 40 is 47 * 188 =
            // 8836 and gives U+E000, F9 FC is 10715 and gives U+E757.
            if (pointer && *pointer >= 8836 && *pointer <= 10715) {
                out.code_point(0xE000 - 8836 + *pointer);
                continue;
            }
            if (pointer && *pointer < index.size() && index[*pointer]) {
                out.code_point(index[*pointer]);
                continue;
            }
            if (is_ascii(byte)) --i;
            if (!out.fault()) return;
            continue;
        }
        // 0xA1..0xDF are complete characters, U+FF61..U+FF9F, which is why the lead range below
        // has a hole there. 0x80 stands for U+0080.
        if (is_ascii(byte) || byte == 0x80) out.code_point(byte);
        else if (byte >= 0xA1 && byte <= 0xDF) out.code_point(0xFF61 - 0xA1 + byte);
        else if ((byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC)) lead = byte;
        else if (!out.fault()) return;
    }
    if (lead) out.fault();
}

// `lead` holds the byte waiting for the next one. 8E starts a two-byte katakana and 8F a
// three-byte sequence; other leads start a pair from JIS X 0208.
void decode_euc_jp(Bytes in, Output& out) {
    bool jis0212 = false;
    unsigned lead = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const unsigned byte = at(in, i);
        if (lead == 0x8E && byte >= 0xA1 && byte <= 0xDF) {
            lead = 0;
            out.code_point(0xFF61 - 0xA1 + byte);
            continue;
        }
        if (lead == 0x8F && byte >= 0xA1 && byte <= 0xFE) {
            // The second byte takes the place of 8F as the lead, so the third is handled like the
            // end of a pair; the flag alone remembers which table to use.
            jis0212 = true;
            lead = byte;
            continue;
        }
        if (lead) {
            const unsigned l = lead;
            lead = 0;
            char32_t c = 0;
            // 8E and 8F come here when an unsuitable byte follows them. The test on l makes them
            // faults and keeps l - 0xA1 from wrapping.
            if (l >= 0xA1 && l <= 0xFE && byte >= 0xA1 && byte <= 0xFE) {
                const unsigned pointer = (l - 0xA1) * 94 + byte - 0xA1;
                if (jis0212) c = tables::jis0212()[pointer];
                else c = tables::jis0208()[pointer];
            }
            // Cleared on a fault as well, or the next pair would be looked up in the wrong table.
            jis0212 = false;
            if (c) {
                out.code_point(c);
                continue;
            }
            if (is_ascii(byte)) --i;
            if (!out.fault()) return;
            continue;
        }
        if (is_ascii(byte)) out.code_point(byte);
        else if (byte == 0x8E || byte == 0x8F || (byte >= 0xA1 && byte <= 0xFE)) lead = byte;
        else if (!out.fault()) return;
    }
    if (lead) out.fault();
}

// Row and cell of JIS X 0208 in 7-bit form; 94 cells a row is the same pointer as Shift_JIS counts.
char32_t jis0208_row_cell(unsigned lead, unsigned byte) { return tables::jis0208()[(lead - 0x21) * 94 + byte - 0x21]; }

// `state` says how the next byte is read; `output_state` is the set last switched to, where a
// broken escape returns. `lead` serves twice: as the first byte of a pair, and as the '$' or '('
// of an escape.
void decode_iso_2022_jp(Bytes in, Output& out) {
    enum class State { Ascii, Roman, Katakana, LeadByte, TrailByte, EscapeStart, Escape };
    State state = State::Ascii, output_state = State::Ascii;
    unsigned lead = 0;
    // True from a completed escape until the next character or fault: a second escape with nothing
    // in between is itself a fault.
    bool output = false;
    // One step more than the bytes: the end of input is a byte of its own to the state machine (-1).
    for (std::size_t i = 0; i <= in.size(); ++i) {
        const int byte = i < in.size() ? static_cast<int>(at(in, i)) : -1;
        const bool end = byte < 0;
        switch (state) {
        // The two sets differ at 0x5C (U+00A5) and 0x7E (U+203E). The test for the end must stay
        // ahead of byte <= 0x7F, which -1 would pass.
        case State::Ascii:
        case State::Roman:
            if (byte == 0x1B) {
                state = State::EscapeStart;
            } else if (end) {
                return;
            } else if (state == State::Roman && byte == 0x5C) {
                output = false;
                out.code_point(0x00A5);
            } else if (state == State::Roman && byte == 0x7E) {
                output = false;
                out.code_point(0x203E);
            } else if (byte <= 0x7F && byte != 0x0E && byte != 0x0F) {
                output = false;
                out.code_point(static_cast<char32_t>(byte));
            } else {
                output = false;
                if (!out.fault()) return;
            }
            break;
        case State::Katakana:
            if (byte == 0x1B) state = State::EscapeStart;
            else if (end) return;
            else if (byte >= 0x21 && byte <= 0x5F) {
                output = false;
                // Seven-bit katakana: 0x21 gives U+FF61 and 0x5F gives U+FF9F.
                out.code_point(0xFF61 - 0x21 + static_cast<char32_t>(byte));
            } else {
                output = false;
                if (!out.fault()) return;
            }
            break;
        case State::LeadByte:
            if (byte == 0x1B) state = State::EscapeStart;
            else if (end) return;
            else if (byte >= 0x21 && byte <= 0x7E) {
                output = false;
                lead = static_cast<unsigned>(byte);
                state = State::TrailByte;
            } else {
                output = false;
                if (!out.fault()) return;
            }
            break;
        case State::TrailByte:
            if (byte == 0x1B) {
                // The pending lead is lost with one fault, but the ESC still begins an escape.
                state = State::EscapeStart;
                if (!out.fault()) return;
            } else if (byte >= 0x21 && byte <= 0x7E) {
                state = State::LeadByte;
                if (char32_t c = jis0208_row_cell(lead, static_cast<unsigned>(byte))) out.code_point(c);
                else if (!out.fault()) return;
            } else {
                // Unlike the other decoders, a bad trail is used up with its lead even when it is
                // ASCII: after ESC $ B, 24 0A gives one U+FFFD and no line feed.
                state = State::LeadByte;
                if (end) --i;  // the end is read again, in the lead byte state
                if (!out.fault()) return;
            }
            break;
        case State::EscapeStart:
            if (byte == 0x24 || byte == 0x28) {
                lead = static_cast<unsigned>(byte);
                state = State::Escape;
            } else {
                --i;  // read again in the state before the escape
                output = false;
                // The fault stands for the ESC alone: ESC 'A' in ASCII gives U+FFFD and then 'A'.
                // At the end of input the state returned to sees the end again and stops.
                state = output_state;
                if (!out.fault()) return;
            }
            break;
        case State::Escape: {
            const unsigned l = lead;
            lead = 0;
            std::optional<State> next;
            if (l == 0x28 && byte == 0x42) next = State::Ascii;
            else if (l == 0x28 && byte == 0x4A) next = State::Roman;
            else if (l == 0x28 && byte == 0x49) next = State::Katakana;
            else if (l == 0x24 && (byte == 0x40 || byte == 0x42)) next = State::LeadByte;
            if (next) {
                state = output_state = *next;
                // The old value is taken before the flag is raised: ESC ( B ESC ( B gives one
                // U+FFFD, at the second escape, which still switches the set.
                const bool previous = output;
                output = true;
                if (previous && !out.fault()) return;
                break;
            }
            // The escape's second byte and this one are read again.
            i -= 2;
            output = false;
            // The bytes given back are read in the set in force: ESC ( X gives U+FFFD, '(' and 'X'
            // in ASCII, but in the two-byte set '(' and 'X' become a lead and its trail.
            state = output_state;
            if (!out.fault()) return;
            break;
        }
        }
    }
}

// Returns nothing: callers ask `out` whether the run failed or the text is full. An encoding
// without a case of its own goes to the single-byte table, so a new multi-byte one needs a case
// here.
void run(Encoding encoding, Bytes in, Output& out) {
    switch (encoding) {
    case Encoding::Utf8: break;  // handled by the callers with the shared UTF-8 code
    case Encoding::Gbk:
    case Encoding::Gb18030: decode_gb18030(in, out); break;
    case Encoding::Big5: decode_big5(in, out); break;
    case Encoding::EucJp: decode_euc_jp(in, out); break;
    case Encoding::Iso2022Jp: decode_iso_2022_jp(in, out); break;
    case Encoding::ShiftJis: decode_shift_jis(in, out); break;
    case Encoding::EucKr: decode_euc_kr(in, out); break;
    case Encoding::Replacement:
        // Any input at all is one fault; nothing else is ever decoded.
        if (!in.empty()) out.fault();
        break;
    case Encoding::Utf16Be: decode_utf16(in, true, out); break;
    case Encoding::Utf16Le: decode_utf16(in, false, out); break;
    case Encoding::XUserDefined: decode_x_user_defined(in, out); break;
    default: decode_single_byte(encoding, in, out); break;
    }
}

}  // namespace

std::string decode(Encoding encoding, std::string_view bytes) {
    if (encoding == Encoding::Utf8) return utf8::lossy(bytes);
    std::string text;
    // A first guess at the size: ASCII text needs just this, while a faulty byte may grow to
    // three.
    text.reserve(bytes.size());
    decode_append(encoding, bytes, text, text.max_size());
    return text;
}

// For UTF-8 the text is appended whole or left untouched; the other encodings may leave a part of
// theirs before false is returned.
bool decode_append(Encoding encoding, std::string_view bytes, std::string& text, std::size_t most) {
    if (encoding == Encoding::Utf8) {
        // Valid bytes are their own result, so they are appended without building a second string.
        if (utf8::is_valid(bytes)) {
            if (bytes.size() > most - std::min(most, text.size())) return false;
            text.append(bytes);
            return true;
        }
        const std::string replaced = utf8::lossy(bytes);
        // Measured after replacement, because U+FFFD can make the text longer than the bytes.
        if (replaced.size() > most - std::min(most, text.size())) return false;
        text.append(replaced);
        return true;
    }
    Output out(text, false, most);
    run(encoding, bytes, out);
    return !out.full();
}

// Valid UTF-8 comes back byte for byte. For the rest the decoder returns at the first fault, and
// the text written until then is dropped.
std::optional<std::string> decode_strict(Encoding encoding, std::string_view bytes) {
    if (encoding == Encoding::Utf8) {
        if (!utf8::is_valid(bytes)) return std::nullopt;
        return std::string(bytes);
    }
    std::string text;
    text.reserve(bytes.size());
    // With max_size() as the limit, failed() is the one result looked at below.
    Output out(text, true, text.max_size());
    run(encoding, bytes, out);
    if (out.failed()) return std::nullopt;
    return text;
}

}  // namespace tamrik::text_encoding
