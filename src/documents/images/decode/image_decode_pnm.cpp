// The PNM family, read here: PBM, PGM and PPM in their text (P1-P3) and binary (P4-P6) forms, and PAM
// (P7). Samples are scaled from the file's maximum value to the full 8-bit range, or to the full 16-bit
// range when the maximum is above 255. Bitmaps give 8-bit grey with black 0 and white 255.
#include <cctype>
#include <string>

#include <fmt/format.h>

#include "documents/images/decode/image_decoders.hpp"
#include "documents/images/decode/image_signature.hpp"

namespace tamrik::image {
namespace {

// Decodes a PNM file in one forward pass. `decode_pnm` checks the signature, steps over the two
// magic bytes and fills a `Layout`, from `read_pam_header` for P7 and from plain numbers
// otherwise; the layout then fixes the image type and the scaling of samples. The reader's single
// position is shared by header and pixels, so its methods must be called in file order. Text
// samples keep coming from the reader, while binary ones are taken by a `ByteCursor` that starts
// where the reader stopped.
class PnmReader {
public:
    explicit PnmReader(Bytes bytes) : bytes_(bytes) {}

    void skip_space_and_comments() {
        while (pos_ < bytes_.size()) {
            // The loop stops on the line end without consuming it; the next round takes it as
            // white space. Text samples come through here too, so a comment may stand between
            // them.
            if (bytes_[pos_] == '#') {
                while (pos_ < bytes_.size() && bytes_[pos_] != '\n' && bytes_[pos_] != '\r') ++pos_;
            } else if (std::isspace(bytes_[pos_])) {
                ++pos_;
            } else {
                break;
            }
        }
    }
    // Reads a decimal number and stops on the byte after its last digit, which `end_of_header`
    // relies on. Returns false when no digit is found or the value exceeds 32 bits; the check
    // after each digit keeps the 64-bit sum from overflowing.
    bool number(std::uint32_t& out) {
        skip_space_and_comments();
        std::uint64_t v = 0;
        std::size_t start = pos_;
        while (pos_ < bytes_.size() && std::isdigit(bytes_[pos_])) {
            v = v * 10 + (bytes_[pos_] - '0');
            if (v > UINT32_MAX) return false;
            ++pos_;
        }
        out = static_cast<std::uint32_t>(v);
        return pos_ > start;
    }
    // One bitmap digit of P1, which may stand without spaces between digits.
    bool bit(unsigned& out) {
        skip_space_and_comments();
        if (pos_ >= bytes_.size() || (bytes_[pos_] != '0' && bytes_[pos_] != '1')) return false;
        // Only one digit is consumed, so "101" answers three calls with 1, 0 and 1.
        out = bytes_[pos_++] - '0';
        return true;
    }
    // A line of the PAM header, without its end.
    bool line(std::string& out) {
        if (pos_ >= bytes_.size()) return false;
        std::size_t start = pos_;
        while (pos_ < bytes_.size() && bytes_[pos_] != '\n') ++pos_;
        // A carriage return before the newline stays in the text, and the PAM parser strips it. A
        // last line without a newline is still returned; only a call at the end of the data gives
        // false.
        out.assign(reinterpret_cast<const char*>(bytes_.data() + start), pos_ - start);
        if (pos_ < bytes_.size()) ++pos_;
        return true;
    }
    // The single white-space byte between the header and binary samples.
    bool end_of_header() {
        if (pos_ >= bytes_.size() || !std::isspace(bytes_[pos_])) return false;
        // Exactly one byte is taken, because the first sample may itself have the value of a space
        // or newline and must not be skipped.
        ++pos_;
        return true;
    }
    std::size_t position() const { return pos_; }
    Bytes bytes() const { return bytes_; }

private:
    Bytes bytes_;
    std::size_t pos_ = 0;
};

// The shape of the image as the header gives it. `depth` counts samples per pixel including alpha,
// and `maxval` is the file's sample value for full intensity.
struct Layout {
    std::uint32_t width = 0, height = 0, depth = 0, maxval = 0;
    bool grey = true, alpha = false, bitmap = false;
};

// Expects the reader just after "P7" and leaves it on the first sample byte, after the ENDHDR
// line. Header lines may come in any order, and a repeated one replaces the earlier value.
Result<Layout> read_pam_header(PnmReader& reader) {
    Layout l;
    std::string tuple;
    bool have_w = false, have_h = false, have_d = false, have_m = false;
    std::string text;
    reader.line(text);  // the rest of the "P7" line
    for (;;) {
        if (!reader.line(text)) return Failure{"the PAM header has no ENDHDR line"};
        std::size_t start = text.find_first_not_of(" \t\r");
        if (start == std::string::npos || text[start] == '#') continue;
        std::size_t end = text.find_first_of(" \t\r", start);
        std::string key = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // For "WIDTH 640" the key is "WIDTH" and the value "640". A key standing alone gets an
        // empty value, which `as_number` refuses.
        std::string value = end == std::string::npos ? "" : text.substr(text.find_first_not_of(" \t", end) == std::string::npos ? text.size() : text.find_first_not_of(" \t", end));
        while (!value.empty() && (value.back() == '\r' || value.back() == ' ' || value.back() == '\t')) value.pop_back();
        auto as_number = [&](std::uint32_t& out, bool& have) {
            // Ten digits are enough for 4294967295, and no ten-digit number can make `stoull`
            // throw; the next check refuses those above 32 bits.
            if (value.empty() || value.size() > 10 || value.find_first_not_of("0123456789") != std::string::npos) return false;
            std::uint64_t v = std::stoull(value);
            if (v > UINT32_MAX) return false;
            out = static_cast<std::uint32_t>(v);
            // The flag separates a missing line from a value of zero, which passes here and is
            // refused by `decode_pnm`.
            have = true;
            return true;
        };
        if (key == "ENDHDR") break;
        if (key == "WIDTH") { if (!as_number(l.width, have_w)) return Failure{"damaged PAM WIDTH"}; }
        else if (key == "HEIGHT") { if (!as_number(l.height, have_h)) return Failure{"damaged PAM HEIGHT"}; }
        else if (key == "DEPTH") { if (!as_number(l.depth, have_d)) return Failure{"damaged PAM DEPTH"}; }
        else if (key == "MAXVAL") { if (!as_number(l.maxval, have_m)) return Failure{"damaged PAM MAXVAL"}; }
        else if (key == "TUPLTYPE") tuple = value;
        else return Failure{fmt::format("unknown PAM header line '{}'", key)};
    }
    if (!have_w || !have_h || !have_d || !have_m) return Failure{"the PAM header lacks WIDTH, HEIGHT, DEPTH or MAXVAL"};
    // The tuple type decides colour and alpha. Without one the depth does: 1 is grey, 2 grey with
    // alpha, 3 RGB, 4 RGB with alpha.
    if (tuple == "BLACKANDWHITE") l.bitmap = true, l.grey = true, l.alpha = false;
    else if (tuple == "BLACKANDWHITE_ALPHA") l.bitmap = true, l.grey = true, l.alpha = true;
    else if (tuple == "GRAYSCALE") l.grey = true, l.alpha = false;
    else if (tuple == "GRAYSCALE_ALPHA") l.grey = true, l.alpha = true;
    else if (tuple == "RGB") l.grey = false, l.alpha = false;
    else if (tuple == "RGB_ALPHA") l.grey = false, l.alpha = true;
    else if (tuple.empty() && l.depth >= 1 && l.depth <= 4) l.grey = l.depth <= 2, l.alpha = l.depth == 2 || l.depth == 4;
    else return Failure{fmt::format("unsupported PAM tuple type '{}'", tuple)};
    // The image type is built from `grey` and `alpha`, not from `depth`, so a mismatch would put
    // the file's samples out of step with the image's. RGB_ALPHA, for example, needs 3 + 1 = 4.
    if (l.depth != (l.grey ? 1u : 3u) + (l.alpha ? 1u : 0u)) return Failure{"the PAM DEPTH does not match its tuple type"};
    if (l.bitmap && l.maxval != 1) return Failure{"a black-and-white PAM must have MAXVAL 1"};
    return l;
}

}  // namespace

Result<Image> decode_pnm(Bytes bytes) {
    if (auto refused = check_signature(InputFormat::Pnm, bytes)) return *refused;
    const char kind = static_cast<char>(bytes[1]);
    PnmReader reader(bytes.subspan(2));
    Layout l;
    bool text = kind >= '1' && kind <= '3';
    if (kind == '7') {
        auto pam = read_pam_header(reader);
        if (!pam) return Failure{pam.error()};
        l = *pam;
    } else {
        if (!reader.number(l.width) || !reader.number(l.height)) return Failure{"damaged PNM header: no width and height"};
        l.bitmap = kind == '1' || kind == '4';
        l.grey = kind != '3' && kind != '6';
        l.depth = l.grey ? 1 : 3;
        // P1 and P4 carry no maximum value in the file; 1 passes the range check below and selects
        // 8-bit output.
        l.maxval = 1;
        if (!l.bitmap && !reader.number(l.maxval)) return Failure{"damaged PNM header: no maximum value"};
        // The text forms skip this, since `number` and `bit` pass over white space themselves.
        if (!text && !reader.end_of_header()) return Failure{"damaged PNM header"};
    }
    if (l.width == 0 || l.height == 0) return Failure{"the PNM image has no pixels"};
    if (l.maxval == 0 || l.maxval > 65535) return Failure{fmt::format("unsupported PNM maximum value {}", l.maxval)};
    // The same limit sets the width of a binary sample: one byte up to 255, two bytes from 256.
    const bool wide = l.maxval > 255;
    auto made = Image::allocate(l.width, l.height, pixel_type(l.grey, l.alpha, wide ? SampleKind::U16 : SampleKind::U8));
    if (!made) return made;
    // Filled where it stands: moving it out of the result here makes g++ 12 warn, falsely, that the
    // samples may be used uninitialised.
    Image& image = *made;
    const std::size_t samples = image.sample_count();
    const std::uint32_t full = wide ? 65535 : 255;
    // Rounds to nearest by adding half the divisor: with a maximum of 100, 50 becomes (50 * 255 +
    // 50) / 100 = 128. Values above the maximum are clamped first, so the result never exceeds
    // `full`.
    auto scale = [&](std::uint32_t v) -> std::uint32_t {
        if (v > l.maxval) v = l.maxval;
        return static_cast<std::uint32_t>((static_cast<std::uint64_t>(v) * full + l.maxval / 2) / l.maxval);
    };
    auto put = [&](std::size_t i, std::uint32_t v) {
        if (wide) image.u16()[i] = static_cast<std::uint16_t>(v);
        else image.u8()[i] = static_cast<std::uint8_t>(v);
    };
    const char* truncated = "the file ends inside the PNM pixel data";
    if (kind == '1') {
        for (std::size_t i = 0; i < samples; ++i) {
            unsigned b;
            if (!reader.bit(b)) return Failure{truncated};
            // In P1 a 1 is black, the reverse of `scale`, so the value is put directly.
            put(i, b ? 0 : 255);
        }
        // `image` is a reference into `made`, so the return would not move from it without being
        // told to.
        return std::move(image);
    }
    if (text) {
        for (std::size_t i = 0; i < samples; ++i) {
            std::uint32_t v;
            if (!reader.number(v)) return Failure{truncated};
            put(i, scale(v));
        }
        return std::move(image);
    }
    // The position counts from after the magic bytes, and so does the span from `reader.bytes()`,
    // so the two must be used together.
    ByteCursor in(reader.bytes(), reader.position());
    if (kind == '4') {
        // Each row starts on a new byte, highest bit first. A width of 10 takes 2 bytes, pixel 9
        // is bit 6 of the second, and the last 6 bits are ignored.
        const std::size_t row_bytes = (l.width + 7) / 8;
        for (std::uint32_t y = 0; y < l.height; ++y) {
            Bytes row;
            if (!in.take(row_bytes, row)) return Failure{truncated};
            for (std::uint32_t x = 0; x < l.width; ++x)
                put(static_cast<std::size_t>(y) * l.width + x, (row[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255);
        }
        return std::move(image);
    }
    Bytes data;
    // All samples are claimed at once, so the loop needs no bounds check and a short file fails
    // before any is stored. Bytes after them are ignored.
    if (!in.take(samples * (wide ? 2 : 1), data)) return Failure{truncated};
    for (std::size_t i = 0; i < samples; ++i) {
        std::uint32_t v = wide ? load_be16(&data[i * 2]) : data[i];
        // A black-and-white PAM stores 1 for white, like any other maximum value.
        put(i, scale(v));
    }
    return std::move(image);
}

}  // namespace tamrik::image
