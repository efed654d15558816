#pragma once

#include <string>

namespace tamrik {

// The shortest decimal digits that read back as the same finite double, and where the decimal point falls
// among them: 0.0125 is {"125", -1}, 1500 is {"15", 4}. The one place that splits a double into digits; each
// text layout (JSON numbers, plain decimals) is built on it.
struct ShortestDigits {
    bool negative = false;
    std::string digits;
    int point = 0;  // digits before the decimal point; zero or less means leading zeros after "0."
};
ShortestDigits shortest_digits(double value);

// The shortest digits laid out as a plain decimal, never with an exponent: "1500", "0.0125", "-2.5".
std::string plain_decimal(double value);

}  // namespace tamrik
