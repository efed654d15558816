// The value of one hexadecimal digit, in either case.
#pragma once

namespace tamrik {

// 0 to 15, or -1 for anything that is not a hexadecimal digit (bytes above 0x7F included).
constexpr int hex_digit_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace tamrik
