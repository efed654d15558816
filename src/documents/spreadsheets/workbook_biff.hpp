// Pieces shared by the two binary workbook readers (.xls and .xlsb): little-endian numbers read from a span
// that is checked before every read, and UTF-16LE text to UTF-8.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "documents/spreadsheets/spreadsheet_service_records.hpp"

namespace tamrik::spreadsheet_service {

class ByteSpan {
public:
    ByteSpan() = default;
    explicit ByteSpan(std::string_view bytes) : bytes_(bytes) {}

    std::size_t size() const { return bytes_.size(); }
    bool has(std::size_t at, std::size_t count) const { return at <= bytes_.size() && count <= bytes_.size() - at; }
    std::uint8_t u8(std::size_t at) const { return static_cast<std::uint8_t>(bytes_[at]); }
    std::uint16_t u16(std::size_t at) const { return static_cast<std::uint16_t>(u8(at) | u8(at + 1) << 8); }
    std::uint32_t u32(std::size_t at) const { return u16(at) | static_cast<std::uint32_t>(u16(at + 2)) << 16; }
    double f64(std::size_t at) const {
        const std::uint64_t bits = u32(at) | static_cast<std::uint64_t>(u32(at + 4)) << 32;
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    std::string_view sub(std::size_t at, std::size_t count) const { return bytes_.substr(at, count); }

private:
    std::string_view bytes_;
};

// UTF-16LE bytes (a lone surrogate becomes U+FFFD) and the one-byte "compressed" form, whose bytes are the
// code points U+0000 to U+00FF, appended as UTF-8.
void append_utf16le(std::string& out, std::string_view bytes);
void append_latin1(std::string& out, std::string_view bytes);

// The error codes of both binary formats (0x07 is #DIV/0!, ...); an unknown code reads as #N/A.
Cell biff_error_cell(std::uint8_t code);

// An RK number: a 30-bit integer or the high 30 bits of a double, either possibly divided by 100.
double rk_value(std::uint32_t rk);

}  // namespace tamrik::spreadsheet_service
