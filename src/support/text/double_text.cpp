/*
 * Splits a double into its shortest round-trip digits and lays them out without an exponent.
 * std::to_chars chooses the digits in scientific form, that text is taken apart, and plain_decimal
 * then only places zeros and the point.
 */
#include "support/text/double_text.hpp"

#include <charconv>
#include <string_view>

namespace tamrik {

ShortestDigits shortest_digits(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    ShortestDigits out;
    if (!text.empty() && text.front() == '-') {
        out.negative = true;
        text.remove_prefix(1);
    }
    const std::size_t e = text.find('e');
    for (char c : text.substr(0, e))
        if (c != '.') out.digits += c;
    int exponent = 0;
    std::string_view exponent_text = text.substr(e + 1);
    // std::from_chars does not accept a leading '+', which to_chars writes.
    if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
    // Scientific form has one digit before the point: 1500 is 1.5e+03, so point is 3 + 1 = 4.
    out.point = exponent + 1;
    return out;
}

std::string plain_decimal(double value) {
    const ShortestDigits d = shortest_digits(value);
    const int length = static_cast<int>(d.digits.size());
    std::string out = d.negative ? "-" : "";
    // 0.0125 has point -1, so one zero goes between "0." and "125".
    if (d.point <= 0) return out + "0." + std::string(static_cast<std::size_t>(-d.point), '0') + d.digits;
    if (d.point >= length) return out + d.digits + std::string(static_cast<std::size_t>(d.point - length), '0');
    return out + d.digits.substr(0, static_cast<std::size_t>(d.point)) + "." +
           d.digits.substr(static_cast<std::size_t>(d.point));
}

}  // namespace tamrik
