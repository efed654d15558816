// PieceDecoder: where a piece of bytes may be cut so that its text is the text it has within the whole.
#include <utility>

#include "support/text/text_encoding.hpp"
#include "support/text/utf8.hpp"

namespace tamrik::text_encoding {
namespace {

constexpr std::size_t kMostUtf8Continuations = 3;

bool is_ascii(char byte) { return static_cast<unsigned char>(byte) < 0x80; }
bool is_digit(char byte) { return byte >= '0' && byte <= '9'; }
bool continues_utf8(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The end of the UTF-8 bytes whose text no later byte changes: before a sequence at the end that is not
// complete yet but may still become valid. A sequence already faulty reads the same whatever follows.
std::size_t settled_utf8(std::string_view bytes) {
    std::size_t start = bytes.size();
    for (std::size_t back = 0; start > 0 && back <= kMostUtf8Continuations; ++back) {
        --start;
        if (!continues_utf8(bytes[start])) {
            const auto fault = utf8::first_fault(bytes.substr(start));
            const bool incomplete = fault && fault->valid_up_to == 0 && !fault->error_length;
            return incomplete ? start : bytes.size();
        }
    }
    return bytes.size();
}

// Whole code units only, and not a leading surrogate at the end: the unit after it decides how it reads.
std::size_t settled_utf16(std::string_view bytes, bool big_endian) {
    std::size_t end = bytes.size() - bytes.size() % 2;
    if (end >= 2) {
        const unsigned high = static_cast<unsigned char>(bytes[end - (big_endian ? 2 : 1)]);
        if (high >= 0xD8 && high <= 0xDB) end -= 2;
    }
    return end;
}

// After the last byte that leaves the decoder as it starts, looked for from `from` on (the bytes before
// it hold none); 0 when there is none.
template <typename Settles>
std::size_t settled_after(std::string_view bytes, std::size_t from, Settles settles) {
    for (std::size_t at = bytes.size(); at > from; --at)
        if (settles(bytes[at - 1])) return at;
    return 0;
}

// After the last byte from `from` on that ISO-2022-JP's decoder reads in its ASCII state other than an
// ESC, which leaves it as it starts; 0 when there is none. Only the escapes switch the state, so `scan`
// follows them alone, carried from the bytes before `from` to those after. A byte that does not go on
// with an escape begun is read again in the state before the escape, as are the '(' or '$' before it.
std::size_t settled_iso_2022_jp(std::string_view bytes, std::size_t from, PieceDecoder::Iso2022JpScan& scan) {
    constexpr char kEscape = '\x1B';
    std::size_t settled = 0;
    for (std::size_t at = from; at < bytes.size(); ++at) {
        const char byte = bytes[at];
        const char escape = std::exchange(scan.escape, 0);
        if (escape == kEscape && (byte == '(' || byte == '$')) {
            scan.escape = byte;
            continue;
        }
        if (escape == '(' && (byte == 'B' || byte == 'J' || byte == 'I')) {
            scan.ascii = byte == 'B';
            continue;
        }
        if (escape == '$' && (byte == '@' || byte == 'B')) {
            scan.ascii = false;
            continue;
        }
        if (byte == kEscape) scan.escape = kEscape;
        else if (scan.ascii) settled = at + 1;
    }
    return settled;
}

// The end of the longest start of `bytes` that decodes alone as it does within any longer text. The bytes
// before `from` were held back before: no settling byte of the East Asian encodings stands among them.
std::size_t settled_end(Encoding encoding, std::string_view bytes, std::size_t from,
                        PieceDecoder::Iso2022JpScan& iso_2022_jp) {
    switch (encoding) {
    case Encoding::Utf8: return settled_utf8(bytes);
    case Encoding::Utf16Be: return settled_utf16(bytes, true);
    case Encoding::Utf16Le: return settled_utf16(bytes, false);
    case Encoding::Big5:
    case Encoding::EucJp:
    case Encoding::EucKr:
    case Encoding::ShiftJis: return settled_after(bytes, from, is_ascii);
    case Encoding::Gbk:
    case Encoding::Gb18030: return settled_after(bytes, from, [](char b) { return is_ascii(b) && !is_digit(b); });
    case Encoding::Iso2022Jp: return settled_iso_2022_jp(bytes, from, iso_2022_jp);
    default: return bytes.size();
    }
}

}  // namespace

bool PieceDecoder::add(std::string_view piece, std::string& text, std::size_t most) {
    if (encoding_ == Encoding::Replacement) {
        // Any bytes at all are one fault, however many pieces they come in.
        if (piece.empty() || std::exchange(replaced_, true)) return true;
        return decode_append(encoding_, piece, text, most);
    }
    if (held_.empty()) {
        const std::size_t end = settled_end(encoding_, piece, 0, iso_2022_jp_);
        held_.assign(piece.substr(end));
        return decode_append(encoding_, piece.substr(0, end), text, most);
    }
    const std::size_t from = held_.size();
    held_.append(piece);
    const std::size_t end = settled_end(encoding_, held_, from, iso_2022_jp_);
    const bool fits = decode_append(encoding_, std::string_view(held_).substr(0, end), text, most);
    held_.erase(0, end);
    return fits;
}

bool PieceDecoder::finish(std::string& text, std::size_t most) {
    const std::string held = std::exchange(held_, std::string());
    return decode_append(encoding_, held, text, most);
}

}  // namespace tamrik::text_encoding
