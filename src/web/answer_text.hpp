// A command's answer written as JSON text straight into the envelope and held to a limit as it is
// written. What a peer sent may grow several-fold as text (a control byte is written "\u0001", each byte
// that is not UTF-8 becomes U+FFFD, a default fills each of a million empty records), so each part of the
// text is charged before it is written, and the first part that would pass the limit ends the writing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/types.hpp"
#include "support/expected.hpp"
#include "support/json/json.hpp"
#include "support/json/record.hpp"

namespace tamrik::answer_text {

// The most bytes of JSON text a web command answers with. The Base64 of the largest body (256 MiB become
// 341.3 MiB) fits with its headers, and so does text with a fair share of escapes.
inline constexpr std::uint64_t kLargestAnswer = std::uint64_t{384} << 20;

// The most bytes of JSON text one byte of a text makes, read as UTF-8 with faults made U+FFFD: a control
// byte is written "\u0001", a byte that is not UTF-8 makes three bytes of text.
inline constexpr std::uint64_t kMostPerTextByte = 6;

// The most bytes of JSON text the value makes as Writer::json writes it, each byte of its strings and
// keys counted as kMostPerTextByte: the room to take for it before it is written.
std::uint64_t most_written(const Json& value);

// The refusal of an answer of `command` that would pass `limit` bytes of JSON text.
std::string too_large(std::uint64_t limit, std::string_view command);

// The answer's JSON text as it grows, appended to `text`: each part is charged before it is written, and
// one that would take the answer past the limit is refused (false), nothing of it written. Once a part
// is refused, the text is to be dropped.
class Writer {
public:
    Writer(std::uint64_t limit, std::string& text) : limit_(limit), text_(text) {}

    bool literal(std::string_view bytes);
    // A JSON string of UTF-8 text.
    bool string(std::string_view text);
    // The bytes read as UTF-8, each fault made U+FFFD, as a JSON string, a piece at a time: the text a
    // piece that is not valid UTF-8 makes is held only while that piece is written.
    bool lossy_string(std::string_view bytes);
    bool base64_string(std::string_view bytes);
    // A JSON value as json::write writes it, a string at a time.
    bool json(const Json& value);
    // A value as record::encode and json::write write it, without building its DOM: a record's fields in
    // their order, a list, an optional (null when absent), a string, a JSON value, a number or a boolean.
    template <typename T>
    bool encoded(const T& value);

private:
    bool content(std::string_view text);
    bool charge(std::uint64_t bytes);

    std::uint64_t limit_;
    std::string& text_;
    std::uint64_t used_ = 0;
};

template <typename T>
struct is_list : std::false_type {};
template <typename T>
struct is_list<std::vector<T>> : std::true_type {};
template <typename T, typename = void>
struct is_record : std::false_type {};
template <typename T>
struct is_record<T, std::void_t<decltype(record::RecordDescription<T>::fields())>> : std::true_type {};

template <typename T>
bool Writer::encoded(const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        return string(value);
    } else if constexpr (std::is_same_v<T, Json>) {
        return json(value);
    } else if constexpr (record::is_optional<T>::value) {
        return value ? encoded(*value) : literal("null");
    } else if constexpr (is_list<T>::value) {
        if (!literal("[")) return false;
        for (std::size_t i = 0; i < value.size(); ++i)
            if (!(literal(i == 0 ? "" : ",") && encoded(value[i]))) return false;
        return literal("]");
    } else if constexpr (is_record<T>::value) {
        bool first = true;
        const auto field = [&](const auto& f) {
            const bool written = literal(first ? "{" : ",") && string(f.name) && literal(":") && encoded(value.*(f.member));
            first = false;
            return written;
        };
        return std::apply([&](const auto&... f) { return (field(f) && ...); }, record::RecordDescription<T>::fields()) &&
               literal(first ? "{}" : "}");
    } else {
        return literal(json::write(record::encode(value)));  // a number or a boolean: a few bytes
    }
}

// The success envelope of `command` whose data `write` writes through a writer held to `limit`, with room
// for `most` bytes of data taken once (room the data does not fill costs address space only); the
// refusal too_large(limit, command) when the data would pass the limit.
Result<ApiResponse> envelope(std::uint64_t most, std::uint64_t limit, std::string_view command,
                             const std::function<bool(Writer&)>& write);

}  // namespace tamrik::answer_text
