/*
 * Checks the two text layouts of a double: plain_decimal, which writes no exponent, and
 * json::format_double. Fixed cases pin the exact plain text, and random doubles are printed and
 * read back with strtod, which must return the same value.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "support/json/json.hpp"
#include "support/text/double_text.hpp"

namespace tamrik {
namespace {

TEST(DoubleText, PlainDecimalLayout) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {0.0, "0"},          {-0.0, "-0"},       {1.0, "1"},          {1500.0, "1500"},
        {0.0125, "0.0125"},  {-2.5, "-2.5"},     {1e16, "10000000000000000"},
        {1.5e-7, "0.00000015"}, {123456789.125, "123456789.125"}, {0.1, "0.1"},
        {-2958466.5, "-2958466.5"},
    };
    for (const Case& c : cases) EXPECT_EQ(plain_decimal(c.value), c.text) << c.text;
}

// Both layouts carry the same shortest digits, so each reads back as the double it came from.
TEST(DoubleText, BothLayoutsRoundTrip) {
    // The fixed seed gives the same doubles on every run, so a failure can be repeated.
    std::mt19937_64 random(7);
    for (int i = 0; i < 20000; ++i) {
        const std::uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        // Random bits can form infinities and NaN, and NaN would fail the comparison even with
        // itself.
        if (!std::isfinite(value)) continue;
        const std::string json_text = json::format_double(value);
        EXPECT_EQ(std::strtod(json_text.c_str(), nullptr), value) << json_text;
        // About one double in ten falls in this range, which spans some 200 of the 2046 finite
        // binary exponents.
        if (std::abs(value) < 1e30 && std::abs(value) > 1e-30) {
            const std::string plain = plain_decimal(value);
            EXPECT_EQ(plain.find_first_of("eE"), std::string::npos) << plain;
            EXPECT_EQ(std::strtod(plain.c_str(), nullptr), value) << plain;
        }
    }
}

}  // namespace
}  // namespace tamrik
