/*
 * Wraps PCRE2 so that a pattern is compiled once into an owned object and can then be searched
 * with many times. A search makes its own match data and turns the resulting offset pairs into
 * views of the subject, so it leaves nothing behind in the pattern.
 */
#include "support/text/regex.hpp"

// Must come before pcre2.h, which uses it to map the unsuffixed names to the 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <fmt/format.h>

namespace tamrik::regex {
namespace {

struct MatchDataFree {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

std::string error_text(int code) {
    PCRE2_UCHAR buffer[256];
    const int length = pcre2_get_error_message(code, buffer, sizeof buffer);
    if (length < 0) return fmt::format("PCRE2 error {}", code);
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

}  // namespace

// Defined here, where pcre2.h is visible, so that the header gets by with a forward declaration.
void Pattern::Free::operator()(pcre2_code* code) const { pcre2_code_free(code); }

Result<Pattern> Pattern::compile(std::string_view pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    // Invalid UTF-8 in a subject never matches a character instead of failing the whole search.
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
    if (!code) return Failure{fmt::format("{} at offset {}", error_text(error), offset)};
    return Pattern(std::unique_ptr<pcre2_code, Free>(code));
}

std::optional<Groups> Pattern::search(std::string_view subject) const {
    std::unique_ptr<pcre2_match_data, MatchDataFree> data(pcre2_match_data_create_from_pattern(code_.get(), nullptr));
    if (!data) return std::nullopt;
    const int rc = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0,
                               data.get(), nullptr);
    // Negative codes cover errors, such as a match limit reached, as well as no match; both come
    // back as none.
    if (rc < 0) return std::nullopt;
    std::uint32_t count = 0;
    pcre2_pattern_info(code_.get(), PCRE2_INFO_CAPTURECOUNT, &count);
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    Groups groups;
    // Runs over the pattern's groups, not just up to rc, which is the highest group set plus one.
    // For (a)|(b) on "a", rc is 2 and group 2 becomes none; on "b", rc is 3 and group 1 is unset.
    for (std::uint32_t i = 0; i <= count; ++i) {
        const PCRE2_SIZE start = ovector[2 * i];
        const PCRE2_SIZE end = ovector[2 * i + 1];
        if (start == PCRE2_UNSET || static_cast<int>(i) >= rc) groups.emplace_back();
        else groups.emplace_back(subject.substr(start, end - start));
    }
    return groups;
}

}  // namespace tamrik::regex
