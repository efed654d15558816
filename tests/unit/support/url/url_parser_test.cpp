// The URL parser against the web-platform-tests URL data (tests/data/wpt-url, BSD licence): every case
// of urltestdata.json through parse and the component getters, and every IdnaTestV2.json case through
// the host of an https URL. Cases known to fail stand in a table with the reason, and are checked to
// still fail, so the table cannot go stale.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "support/json/json.hpp"
#include "support/url/url_parser.hpp"

namespace tamrik {
namespace {

namespace fs = std::filesystem;

// A set but empty TAMRIK_TEST_DATA still counts as set, because only a null pointer selects the
// default. The default is a relative path, so it resolves only when the working directory is the
// one that holds tests/data.
fs::path data_file(const char* name) {
    const char* data = std::getenv("TAMRIK_TEST_DATA");
    return fs::path(data ? data : "tests/data") / "wpt-url" / name;
}

bool is_high_surrogate_escape(std::string_view s, std::size_t i) {
    return i + 6 <= s.size() && s[i] == '\\' && s[i + 1] == 'u' && (s[i + 2] == 'd' || s[i + 2] == 'D') &&
           std::string_view("89abAB").find(s[i + 3]) != std::string_view::npos;
}
bool is_low_surrogate_escape(std::string_view s, std::size_t i) {
    return i + 6 <= s.size() && s[i] == '\\' && s[i + 1] == 'u' && (s[i + 2] == 'd' || s[i + 2] == 'D') &&
           std::string_view("cdefCDEF").find(s[i + 3]) != std::string_view::npos;
}

// The data holds JavaScript strings, some with unpaired surrogates. A browser turns those into U+FFFD
// before parsing (the parser takes scalar values), which is what this does to the JSON text.
std::string replace_lone_surrogates(const std::string& text) {
    std::string out;
    // Each branch below writes exactly as many characters as it reads, so the output has the
    // length of the input and this reserve is exact.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
            out.append(text, i, 2);
            i += 2;
        } else if (is_high_surrogate_escape(text, i) && is_low_surrogate_escape(text, i + 6)) {
            out.append(text, i, 12);
            i += 12;
        } else if (is_high_surrogate_escape(text, i) || is_low_surrogate_escape(text, i)) {
            // The escape is written as six characters of JSON text, not as UTF-8 bytes, because
            // the JSON parser has yet to read it.
            out += "\\uFFFD";
            i += 6;
        } else {
            // Other escapes such as \n pass through here one character at a time. That cannot lose
            // step, since the character after the backslash is not itself a backslash.
            out.push_back(text[i++]);
        }
    }
    return out;
}

// EXPECT is used because the ASSERT macros return without a value and so do not fit a function
// that returns Json. On bad data the test is already marked failed, and the empty array makes the
// caller's loop run zero times.
Json load(const char* name) {
    std::ifstream in(data_file(name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    json::ParseError error;
    auto parsed = json::parse(replace_lone_surrogates(text.str()), &error);
    EXPECT_TRUE(parsed) << name << ": " << error.message;
    return parsed ? *parsed : Json::array();
}

// Compares one urltestdata.json case; empty when it passes, else what differs.
std::string check_case(const Json& test) {
    const std::string input = test["input"].get<std::string>();
    std::optional<url::Url> base;
    // A null or absent base leaves the optional empty, and the parser then gets a null base
    // pointer below.
    if (test.contains("base") && test["base"].is_string()) {
        auto parsed_base = url::parse(test["base"].get<std::string>());
        // A case that expects failure is also satisfied when its base is what fails to parse; for
        // any other case that is reported as a difference.
        if (!parsed_base) return test.value("failure", false) ? "" : "base did not parse";
        base = *parsed_base;
    }
    const auto parsed = url::parse(input, base ? &*base : nullptr);
    // An absent "failure" member means the input must parse, so only an explicit true reaches this
    // return.
    if (test.value("failure", false))
        return parsed ? "parsed as " + parsed->href() + ", expected failure" : "";
    if (!parsed) return "failed with " + std::string(url::describe(parsed.error()));
    // Keys are the names used in the data. The parser stores the scheme without its colon and the
    // port as an optional number, so both are brought into the getter form here: "http" becomes
    // "http:", and no port becomes an empty string.
    const std::map<std::string, std::string> got{
        {"href", parsed->href()},         {"protocol", parsed->scheme + ":"}, {"username", parsed->username},
        {"password", parsed->password},   {"host", parsed->host_and_port()}, {"hostname", parsed->hostname()},
        {"port", parsed->port ? std::to_string(*parsed->port) : ""},
        {"pathname", parsed->pathname()}, {"search", parsed->search()},      {"hash", parsed->hash()},
    };
    // All mismatches are gathered rather than only the first, so one run shows everything wrong
    // with a case. The string stays empty when the components agree, which is how tally recognises
    // a pass.
    std::string differences;
    for (const auto& [key, value] : got)
        if (test[key].get<std::string>() != value)
            differences += key + " is '" + value + "', expected '" + test[key].get<std::string>() + "'; ";
    return differences;
}

// Counts a case that passes. One that fails must be a known failure, and a known failure must still fail.
void tally(const std::map<std::string, std::string>& known_failures, const std::string& key, const std::string& result,
           int& passed) {
    // Only the key is looked up; the reason stored with it is for readers and is not printed.
    // Cases that share a key share one entry, so they must all fail or all pass for the test to
    // succeed.
    const bool known = known_failures.count(key) != 0;
    if (result.empty()) {
        ++passed;
        EXPECT_FALSE(known) << "now passes, remove it from the known failures: " << key;
    } else {
        // A known failure is accepted but not added to passed, so the printed total falls short by
        // the number of such cases even when the test succeeds.
        EXPECT_TRUE(known) << key << ": " << result;
    }
}

// Inputs (with their base) that this parser gets wrong, and why.
const std::map<std::string, std::string> kKnownUrlFailures = {
};

TEST(UrlParserWpt, EveryUrlTestDataCase) {
    const Json data = load("urltestdata.json");
    int cases = 0, passed = 0;
    for (const auto& test : data) {
        if (!test.is_object()) continue;  // comments
        ++cases;
        // The base is part of the key because the same input can give different results against
        // different bases. An entry in the known failures must follow this exact form, for example
        // "x against no base".
        const std::string key = test["input"].get<std::string>() + " against " +
                                (test["base"].is_string() ? test["base"].get<std::string>() : "no base");
        tally(kKnownUrlFailures, key, check_case(test), passed);
    }
    // The fixed count catches data that was cut short or did not load, where a loop over fewer
    // cases would otherwise pass quietly. It has to be changed together with the data file.
    EXPECT_EQ(cases, 904);
    std::cout << passed << " of " << cases << " URL cases pass\n";
}

// Debian's ICU 72 has the IDNA mapping table of Unicode 15.0; the test data follows later versions.
constexpr const char* kGeorgianCapitals =
    "Georgian capital letters (U+10A0..U+10CD): disallowed in ICU 72, mapped to lower case from Unicode 15.1";
// Some keys filed under kGeorgianCapitals contain these characters too. An entry names a single
// reason, so removing that cause alone need not make the case pass.
constexpr const char* kStd3NonAscii =
    "U+2260, U+226E, U+226F: ICU treats non-ASCII disallowed_STD3_valid characters as disallowed even without "
    "STD3 rules; the later table makes them valid";
constexpr const char* kHangulFillers = "Hangul fillers (U+115F, U+1160, U+FFA0): disallowed in ICU 72, ignored later";
constexpr const char* kCapitalSharpS = "U+1E9E: mapped to \"ss\" in ICU 72, to U+00DF from Unicode 15.1";
constexpr const char* kCjkCompatibility =
    "CJK compatibility ideographs U+2F868, U+2F874, U+2F91F, U+2F95F, U+2F9BF: disallowed in ICU 72, mapped later";
constexpr const char* kUnmappedCapitals =
    "U+2132, U+2183, U+04C0: capitals without a mapping in ICU 72 (disallowed), mapped to lower case from 15.1";
constexpr const char* kNewerCodePoints = "ideographs of CJK extension J (Unicode 17), unassigned for ICU 72";
constexpr const char* kNewlyIgnored = "U+1D175, U+17B4, U+17D3: disallowed in ICU 72, ignored in later tables";

// Host inputs that this parser gets wrong, and why.
const std::map<std::string, std::string> kKnownIdnaFailures = {
    {"FA\u1E9E.de", kCapitalSharpS},
    {"FA\u1E9E.DE", kCapitalSharpS},
    {"\uF951\U0002F868\U0002F874\U0002F91F\U0002F95F\U0002F9BF", kCjkCompatibility},
    {"=\u0338\u1899>\u0338.\u1109\u1169\u11BE-\u1874\u10A0", kGeorgianCapitals},
    {"\u2260\u1899\u226F.\uC1A3-\u1874\u10A0", kGeorgianCapitals},
    {"\U0001E925\U000E016E\uFF0E\u1844\u10AE", kGeorgianCapitals},
    {"\U0001E925\U000E016E.\u1844\u10AE", kGeorgianCapitals},
    {"\U0001E903\U000E016E.\u1844\u10AE", kGeorgianCapitals},
    {"\U0001E903.\u1844\u10AE", kGeorgianCapitals},
    {"\U0001E903\U000E016E\uFF0E\u1844\u10AE", kGeorgianCapitals},
    {"\U0001E925.\u1844\u10AE", kGeorgianCapitals},
    {"\u00DF\uFF61\U000102F3\u10AC\u0FB8", kGeorgianCapitals},
    {"\u00DF\u3002\U000102F3\u10AC\u0FB8", kGeorgianCapitals},
    {"SS\u3002\U000102F3\u10AC\u0FB8", kGeorgianCapitals},
    {"Ss\u3002\U000102F3\u10AC\u0FB8", kGeorgianCapitals},
    {"SS.\U000102F3\u10AC\u0FB8", kGeorgianCapitals},
    {"Ss.\U000102F3\u10AC\u0FB8", kGeorgianCapitals},
    {"SS\uFF61\U000102F3\u10AC\u0FB8", kGeorgianCapitals},
    {"Ss\uFF61\U000102F3\u10AC\u0FB8", kGeorgianCapitals},
    {"\u10BA\U000102F8\U000E0104\u3002\U0001D7DD\uD7F6\u103A", kGeorgianCapitals},
    {"\u10BA\U000102F8\U000E0104\u30025\uD7F6\u103A", kGeorgianCapitals},
    {"\u10BA\U000102F8.5\uD7F6\u103A", kGeorgianCapitals},
    {"\uA846\u3002\u2183\u0FB5\uB1AE-", kUnmappedCapitals},
    {"\uA846\u3002\u2183\u0FB5\u1102\u116A\u11C1-", kUnmappedCapitals},
    {"\u2132\u17D2.=\u0338", kUnmappedCapitals},
    {"\u2132\u17D2.\u2260", kStd3NonAscii},
    {"\uA9D0\u04C0\u1BAA\u08F6\uFF0E\uB235", kUnmappedCapitals},
    {"\uA9D0\u04C0\u1BAA\u08F6\uFF0E\u1102\u116F\u11BC", kUnmappedCapitals},
    {"\uA9D0\u04C0\u1BAA\u08F6.\uB235", kUnmappedCapitals},
    {"\uA9D0\u04C0\u1BAA\u08F6.\u1102\u116F\u11BC", kUnmappedCapitals},
    {"\u3002\u3002\u10A3\u226F", kGeorgianCapitals},
    {"\u3002\u3002\u10A3>\u0338", kGeorgianCapitals},
    {"\u06B9\uFF0E\u1873\u115F", kHangulFillers},
    {"\u06B9.\u1873\u115F", kHangulFillers},
    {"SS\uAAF6\u18A5.\u22B6\u10C1\u10B6", kGeorgianCapitals},
    {"Ss\uAAF6\u18A5.\u22B6\u10C1\u2D16", kGeorgianCapitals},
    {"\u10BA.\u03A3", kGeorgianCapitals},
    {"\u10BA.\u03C2", kGeorgianCapitals},
    {"\u10BA.\u03C3", kGeorgianCapitals},
    {"\u10A1\u755D.<\u0338", kGeorgianCapitals},
    {"\u10A1\u755D.\u226E", kGeorgianCapitals},
    {"\U0001F57C\uFF0E\uFFA0", kHangulFillers},
    {"\U0001F57C.\u1160", kHangulFillers},
    {"\u03C2\u10C5\u3002\u075A", kGeorgianCapitals},
    {"\u03A3\u10C5\u3002\u075A", kGeorgianCapitals},
    {"\u03A3\u10C5.\u075A", kGeorgianCapitals},
    {"\U00010A57.\u10A9\u10B5", kGeorgianCapitals},
    {"\U00010A57.\u10A9\u2D15", kGeorgianCapitals},
    {"\U0003293120.\u97F3.\uA8661.", kNewerCodePoints},
    {"\u10B5\u3002\u06F0\u226E\u00DF\u0745", kGeorgianCapitals},
    {"\u10B5\u3002\u06F0<\u0338\u00DF\u0745", kGeorgianCapitals},
    {"\u10B5\u3002\u06F0\u226ESS\u0745", kGeorgianCapitals},
    {"\u10B5\u3002\u06F0<\u0338SS\u0745", kGeorgianCapitals},
    {"\u10B5\u3002\u06F0\u226ESs\u0745", kGeorgianCapitals},
    {"\u10B5\u3002\u06F0<\u0338Ss\u0745", kGeorgianCapitals},
    {"\u10B5.\u06F0<\u0338SS\u0745", kGeorgianCapitals},
    {"\u10B5.\u06F0\u226ESS\u0745", kGeorgianCapitals},
    {"\u10B5.\u06F0\u226ESs\u0745", kGeorgianCapitals},
    {"\u10B5.\u06F0<\u0338Ss\u0745", kGeorgianCapitals},
    {"\U00032B9A9\uA369\u17D3.ss", kNewerCodePoints},
    {"\U00032B9A9\uA369\u17D3.SS", kNewerCodePoints},
    {"\u10B6\u0366.", kGeorgianCapitals},
    {"\u08BB.\u10A3\U0001E012", kGeorgianCapitals},
    {"\u650C\uABED.\u1896-\u10B8", kGeorgianCapitals},
    {"\U0001F0B4\u10AB.\u226E", kGeorgianCapitals},
    {"\U0001F0B4\u10AB.<\u0338", kGeorgianCapitals},
    {"\U0001D175\u30029\U0001E008\u4B3A1.", kNewlyIgnored},
    {"\u17B4.\uCB87-", kNewlyIgnored},
    {"\u17B4.\u110D\u1170\u11AE-", kNewlyIgnored},
    {"\u10C1\u10B16\u0318\u3002\u00DF\u1B03", kGeorgianCapitals},
    {"\u10C1\u10B16\u0318\u3002SS\u1B03", kGeorgianCapitals},
    {"\u10C1\u2D116\u0318\u3002Ss\u1B03", kGeorgianCapitals},
    {"\u10C1\u10B16\u0318.SS\u1B03", kGeorgianCapitals},
    {"\u10C1\u2D116\u0318.Ss\u1B03", kGeorgianCapitals},
};

TEST(UrlParserWpt, EveryIdnaTestCase) {
    const Json data = load("IdnaTestV2.json");
    int cases = 0, passed = 0;
    for (const auto& test : data) {
        if (!test.is_object()) continue;
        const std::string input = test["input"].get<std::string>();
        if (input.empty()) continue;  // an empty host cannot be written into a URL
        ++cases;
        // The https scheme makes the parser treat the host as a domain, and the slash before x
        // marks where the host ends.
        const auto parsed = url::parse("https://" + input + "/x");
        std::string result;
        if (test["output"].is_null()) {
            if (parsed) result = "parsed with host " + parsed->hostname() + ", expected failure";
        } else {
            const std::string output = test["output"].get<std::string>();
            if (!parsed) result = "failed with " + std::string(url::describe(parsed.error()));
            else if (parsed->hostname() != output || parsed->href() != "https://" + output + "/x")
                result = "host " + parsed->hostname() + ", expected " + output;
        }
        tally(kKnownIdnaFailures, input, result, passed);
    }
    std::cout << passed << " of " << cases << " IDNA cases pass\n";
}

}  // namespace
}  // namespace tamrik

namespace tamrik {
namespace {

// The test data says only whether a text fails; which error it names is this parser's own word.
TEST(UrlParser, ErrorNames) {
    // Dereferencing requires that both bases parse. They are named locals because the cases below
    // keep plain pointers to them.
    const auto opaque_base = *url::parse("about:blank");
    const auto http_base = *url::parse("http://example.org/a/b");
    struct Case {
        std::string input;
        const url::Url* base;
        url::ParseError error;
    };
    // Several inputs sit just past a limit: port 65536 is one above 65535, 0x100000000 is 2^32 and
    // so one more than 32 bits hold, and the first IPv6 literal has nine groups instead of eight.
    // In a%25b the escape decodes to a percent sign, which a domain may not contain. A \x escape
    // takes every hex digit that follows, so the slash after \x8C and \xAD also ends the escape.
    const std::vector<Case> cases = {
        {"http://", nullptr, url::ParseError::EmptyHost},
        {"http://user@/x", nullptr, url::ParseError::EmptyHost},
        {"https://:443", nullptr, url::ParseError::EmptyHost},
        {"http://xn--a.\xE2\x80\x8C/", nullptr, url::ParseError::IdnaError},
        {"http://\xC2\xAD/", nullptr, url::ParseError::IdnaError},  // a soft hyphen alone maps to nothing
        {"http://x:65536", nullptr, url::ParseError::InvalidPort},
        {"http://x:8o", nullptr, url::ParseError::InvalidPort},
        {"http://1.2.3.4.5", nullptr, url::ParseError::InvalidIpv4Address},
        {"http://0x100000000", nullptr, url::ParseError::InvalidIpv4Address},
        {"http://[1:2:3:4:5:6:7:8:9]", nullptr, url::ParseError::InvalidIpv6Address},
        {"http://[::1.2.3.04]", nullptr, url::ParseError::InvalidIpv6Address},
        {"http://a%25b", nullptr, url::ParseError::InvalidDomainCharacter},
        {"foo://a<b", nullptr, url::ParseError::InvalidDomainCharacter},
        {"//x/y", nullptr, url::ParseError::RelativeUrlWithoutBase},
        {"x", &opaque_base, url::ParseError::RelativeUrlWithCannotBeABaseBase},
    };
    for (const auto& c : cases) {
        const auto parsed = url::parse(c.input, c.base);
        // ASSERT ends the test here because the next line reads error(), which has meaning only
        // after a failed parse.
        ASSERT_FALSE(parsed) << c.input << " parsed as " << parsed->href();
        EXPECT_EQ(parsed.error(), c.error) << c.input << ": " << url::describe(parsed.error());
    }
    // A fragment alone is the one kind of relative reference that an opaque base accepts, in
    // contrast to the "x" case above.
    EXPECT_EQ(url::parse("#frag", &opaque_base)->href(), "about:blank#frag");
    // Resolving drops the last segment b, then ".." removes a, leaving /c; the query comes from
    // the reference.
    EXPECT_EQ(url::parse("../c?q", &http_base)->href(), "http://example.org/c?q");
}

}  // namespace
}  // namespace tamrik
