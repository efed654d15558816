// Regular expressions with PCRE2 on UTF-8 text, with the Unicode meaning of \d, \s, \w and their
// opposites.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/expected.hpp"

struct pcre2_real_code_8;

namespace tamrik::regex {

// The groups of a match: [0] the whole match, then each group; a group that took no part is none.
using Groups = std::vector<std::optional<std::string_view>>;

class Pattern {
public:
    // Fails with PCRE2's description of the fault and its offset in the pattern.
    static Result<Pattern> compile(std::string_view pattern);

    // The first match in `subject` (which must outlive the groups), or none.
    std::optional<Groups> search(std::string_view subject) const;

private:
    struct Free {
        void operator()(pcre2_real_code_8* code) const;
    };
    explicit Pattern(std::unique_ptr<pcre2_real_code_8, Free> code) : code_(std::move(code)) {}
    std::unique_ptr<pcre2_real_code_8, Free> code_;
};

}  // namespace tamrik::regex
