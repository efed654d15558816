/*
 * Turns raw text bytes, error codes and packed numbers into UTF-8, cells and doubles; the
 * functions share no state, and the text ones append to what the caller's string already holds.
 */
#include "documents/spreadsheets/workbook_biff.hpp"

#include "support/text/text_encoding.hpp"

namespace tamrik::spreadsheet_service {

void append_utf16le(std::string& out, std::string_view bytes) {
    out += text_encoding::decode(text_encoding::Encoding::Utf16Le, bytes);
}

void append_latin1(std::string& out, std::string_view bytes) {
    for (char c : bytes) {
        // Where plain char is signed, bytes from 0x80 up are negative and would pass the ASCII
        // test below.
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out += c;
        } else {
            // Two bytes suffice up to U+00FF: 0xE9 becomes 0xC3 0xA9.
            out += static_cast<char>(0xC0 | b >> 6);
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
}

Cell biff_error_cell(std::uint8_t code) {
    switch (code) {
        case 0x00: return CellError::Null;
        case 0x07: return CellError::Div0;
        case 0x0F: return CellError::Value;
        case 0x17: return CellError::Ref;
        case 0x1D: return CellError::Name;
        case 0x24: return CellError::Num;
        case 0x2A: return CellError::NA;
        case 0x2B: return CellError::GettingData;
        default: return CellError::NA;
    }
}

double rk_value(std::uint32_t rk) {
    double value;
    if (rk & 0x02) {
        // The signed shift drops both flag bits and keeps the sign: 0xC0E7 gives 12345, then
        // 123.45 below.
        value = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
    } else {
        // The flag bits are cleared so they don't leak into the mantissa; 0x3FF00000 gives 1.0.
        const std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&value, &bits, sizeof value);
    }
    return (rk & 0x01) ? value / 100 : value;
}

}  // namespace tamrik::spreadsheet_service
