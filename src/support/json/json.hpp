// The one JSON facility of the shell: a reader that keeps key order, knows integers from floating values,
// limits nesting and reports faults with line and column; and a compact writer with standard escaping.
// The DOM is nlohmann's ordered_json.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace tamrik::memory {
class GrowingBytes;
}

namespace tamrik {

using Json = nlohmann::ordered_json;

namespace json {

// What the reader saw besides the values, for a decoder that refuses a record field given twice or names
// where in the text a faulty value stood. Containers are known by the address of their storage
// (Json::object_t / Json::array_t), which stays put while the parsed value is neither changed nor copied.
struct SourceNotes {
    // A key met again in one object: the DOM keeps the key's first place and its last value.
    struct Repeat {
        std::string key;
        std::size_t at;  // the byte the reader stood on when it met the repeat
    };
    // Offsets of the last byte of each member or element, in DOM order, and of the closing bracket.
    struct Extent {
        std::vector<std::size_t> ends;
        std::size_t close = 0;
    };

    // Set before parsing: also record extents, so that decoding faults name their line and column.
    bool positions = false;

    std::string_view text;
    std::unordered_map<const void*, std::vector<Repeat>> repeats;
    std::unordered_map<const void*, Extent> extents;

    const std::vector<Repeat>* repeats_in(const Json& object) const;
    const Extent* extent_of(const Json& container) const;
    // " at line L column C" for the byte at the offset (lines and columns from 1, columns in bytes).
    std::string position(std::size_t at) const;
};

struct ParseOptions {
    // Arrays and objects may nest this deep; one more level is an error.
    std::size_t max_depth = 127;
    // Refuse a leading UTF-8 byte-order mark instead of skipping it.
    bool reject_bom = true;
    // Filled when given; a repeated key otherwise just keeps its last value.
    SourceNotes* notes = nullptr;
    // The most values (scalars, arrays and objects, at any depth) the DOM may hold: each costs far more
    // than the byte or two of text it may take ("[]," makes an array), so an answer of a known small shape
    // bounds what it builds by this rather than by its size.
    std::optional<std::size_t> max_values;
};

// The max_values of a web service's answer of a small, known shape (Gemini's, Pexels'): a few thousand
// values at most in any real answer, and with it the parsed DOM stays within about 150 MB.
inline constexpr std::size_t kServiceAnswerValues = std::size_t{1} << 20;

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
void write_string_to(memory::GrowingBytes& out, std::string_view text);
// The bytes write_string_to appends for `text`, quotes and escapes included.
std::size_t written_string_size(std::string_view text);

// The shortest text that reads back as the same double ("1.0", "0.1", "1e16", "1.5e-7").
std::string format_double(double value);

// How the decoder names a JSON value in its messages: `string "x"`, `integer `5``, `map`, ...
std::string describe_unexpected(const Json& value);

}  // namespace json
}  // namespace tamrik
