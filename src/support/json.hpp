// The one JSON facility of the shell: a reader that keeps key order, knows integers from floating values,
// limits nesting and reports faults with line and column; and a compact writer with standard escaping.
// The DOM is nlohmann's ordered_json.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tamrik {

using Json = nlohmann::ordered_json;

namespace json {

struct ParseOptions {
    // Arrays and objects may nest this deep; one more level is an error.
    std::size_t max_depth = 127;
    // Refuse a leading UTF-8 byte-order mark instead of skipping it.
    bool reject_bom = true;
    // Keys of the top-level object that may appear only once (a record's fields); other repeated keys
    // keep their last value.
    const std::vector<std::string>* unique_top_level_keys = nullptr;
    // The same for the object that is the value of one top-level member (a nested record's fields).
    std::string_view unique_member;
    const std::vector<std::string>* unique_member_keys = nullptr;
};

struct ParseError {
    std::string message;  // ends with " at line L column C"
    std::size_t line = 0;
    std::size_t column = 0;
};

// Parses exactly one JSON value surrounded by optional white space. Numbers without fraction or exponent
// that fit 64 bits are integers (unsigned when not negative); "-0" is the integer 0; others are doubles.
std::optional<Json> parse(std::string_view text, ParseError* error, const ParseOptions& options = {});

// Compact text: no spaces, keys in DOM order, strings with quote, reverse solidus and control characters
// escaped and all other UTF-8 unchanged, doubles in shortest round-trip form ("1.0" for whole values),
// non-finite doubles as null.
std::string write(const Json& value);
void write_to(std::string& out, const Json& value);
void write_string_to(std::string& out, std::string_view text);

// The shortest text that reads back as the same double ("1.0", "0.1", "1e16", "1.5e-7").
std::string format_double(double value);

// How the decoder names a JSON value in its messages: `string "x"`, `integer `5``, `map`, ...
std::string describe_unexpected(const Json& value);

}  // namespace json
}  // namespace tamrik
