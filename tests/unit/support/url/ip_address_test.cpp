// The IP literal parsers and the RFC 5952 formatter, checked against inet_pton / inet_ntop of the C
// library where the two agree (the C library accepts IPv4 leading zeros in no case and formats RFC 5952).
#include "support/url/ip_address.hpp"

#include <arpa/inet.h>

#include <gtest/gtest.h>

namespace tamrik::ip_address {
namespace {

TEST(IpAddress, LiteralsParseByTheStrictRules) {
    struct Case {
        const char* text;
        const char* formatted;  // null: not a literal
    } cases[] = {
        {"0.0.0.0", "0.0.0.0"}, {"127.0.0.1", "127.0.0.1"}, {"255.255.255.255", "255.255.255.255"},
        {"01.2.3.4", nullptr}, {"256.1.1.1", nullptr}, {"1.2.3", nullptr}, {"1.2.3.4.", nullptr},
        {"1.2.3.4.5", nullptr}, {" 1.2.3.4", nullptr}, {"1.2.3.0x1", nullptr}, {"1111.2.3.4", nullptr},
        {"::", "::"}, {"::1", "::1"}, {"1::", "1::"}, {"2001:DB8::1", "2001:db8::1"},
        {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"}, {"2001:0db8:0000:0000:0000:0000:0002:0001", "2001:db8::2:1"},
        {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"}, {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},
        {"::ffff:192.0.2.1", "::ffff:192.0.2.1"}, {"::ffff:c000:0201", "::ffff:192.0.2.1"},
         {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
        {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"}, {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
        {"1:2:3:4:5:6:7:8:9", nullptr}, {"1::2::3", nullptr}, {":::", nullptr}, {":1::", nullptr},
        {"1:", nullptr}, {"12345::", nullptr}, {"[::1]", nullptr}, {"fe80::1%eth0", nullptr},
        {"::ffff:1.2.3.04", nullptr}, {"1:2:3:4:5:6:7:1.2.3.4", nullptr}, {"g::", nullptr}, {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse(c.text);
        ASSERT_EQ(parsed.has_value(), c.formatted != nullptr);
        if (!parsed) continue;
        EXPECT_EQ(to_text(*parsed), c.formatted);
        // The C library reads the same address and writes the same RFC 5952 text.
        const bool v6 = std::holds_alternative<V6>(*parsed);
        unsigned char bytes[16];
        ASSERT_EQ(inet_pton(v6 ? AF_INET6 : AF_INET, c.text, bytes), 1);
        char text[INET6_ADDRSTRLEN];
        ASSERT_TRUE(inet_ntop(v6 ? AF_INET6 : AF_INET, bytes, text, sizeof text));
        EXPECT_EQ(to_text(*parsed), text);
    }
    // The IPv4-compatible form is written in hexadecimal (the C library writes a dotted tail there).
    EXPECT_EQ(to_text(*parse("::192.0.2.1")), "::c000:201");
}

}  // namespace
}  // namespace tamrik::ip_address
