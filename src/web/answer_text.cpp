#include "web/answer_text.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "support/json/json.hpp"
#include "support/json/string_content.hpp"
#include "support/text/base64.hpp"
#include "support/text/utf8.hpp"

namespace tamrik::answer_text {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
// A text is read as UTF-8 this many bytes at a time.
constexpr std::size_t kTextPiece = std::size_t{1} << 20;
// A sequence is a leading byte and at most this many continuation bytes.
constexpr std::size_t kMostContinuationBytes = 3;

bool continues_a_sequence(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The end of the piece of `bytes` that starts at `start`: at most kTextPiece bytes long, and cut where no
// sequence, valid or not, runs on across the cut, so that each piece reads alone as it reads within the
// whole. The cut goes back before the leading byte of the continuation bytes it would fall among; among
// more of them than a sequence holds, it falls before a byte that begins a fault of its own anyway.
std::size_t piece_end(std::string_view bytes, std::size_t start) {
    const std::size_t end = std::min(bytes.size(), start + kTextPiece);
    if (end == bytes.size()) return end;
    std::size_t cut = end;
    while (cut > end - kMostContinuationBytes && continues_a_sequence(bytes[cut])) --cut;
    return continues_a_sequence(bytes[cut]) ? end : cut;
}

}  // namespace

std::uint64_t most_written(const Json& value) {
    // A string's quotes; a member's quotes, colon and comma; an item's comma.
    constexpr std::uint64_t kQuotes = 2, kMemberMarks = 4, kItemMark = 1;
    if (value.is_string()) return kMostPerTextByte * value.get_ref<const std::string&>().size() + kQuotes;
    if (value.is_object()) {
        std::uint64_t most = kQuotes;
        for (auto member = value.begin(); member != value.end(); ++member)
            most += kMostPerTextByte * member.key().size() + kMemberMarks + most_written(*member);
        return most;
    }
    if (value.is_array()) {
        std::uint64_t most = kQuotes;
        for (const auto& item : value) most += kItemMark + most_written(item);
        return most;
    }
    return json::write(value).size();  // a number, a boolean or null: a few bytes
}

std::string too_large(std::uint64_t limit, std::string_view command) {
    const std::string size = limit >= kMiB && limit % kMiB == 0 ? fmt::format("{} bytes ({} MiB)", limit, limit / kMiB)
                                                                 : fmt::format("{} bytes", limit);
    return fmt::format("the answer would come to more than {} of JSON text, the largest answer of {}", size, command);
}

bool Writer::literal(std::string_view bytes) {
    if (!charge(bytes.size())) return false;
    text_.append(bytes);
    return true;
}

bool Writer::string(std::string_view text) {
    if (!charge(json::written_string_size(text))) return false;
    json::write_string_to(text_, text);
    return true;
}

bool Writer::lossy_string(std::string_view bytes) {
    if (!literal("\"")) return false;
    for (std::size_t start = 0; start < bytes.size();) {
        const std::size_t end = piece_end(bytes, start);
        const std::string_view piece = bytes.substr(start, end - start);
        const std::string replaced = utf8::is_valid(piece) ? std::string() : utf8::lossy(piece);
        const std::string_view text = replaced.empty() ? piece : std::string_view(replaced);
        if (!content(text)) return false;
        start = end;
    }
    return literal("\"");
}

bool Writer::base64_string(std::string_view bytes) {
    if (!charge(base64::encoded_length(bytes.size()) + 2)) return false;
    text_.push_back('"');
    base64::encode_append(text_, bytes);
    text_.push_back('"');
    return true;
}

bool Writer::json(const Json& value) {
    if (value.is_string()) return string(value.get_ref<const std::string&>());
    if (value.is_object()) {
        if (!literal("{")) return false;
        bool first = true;
        for (auto member = value.begin(); member != value.end(); ++member) {
            if (!(literal(first ? "" : ",") && string(member.key()) && literal(":") && json(*member))) return false;
            first = false;
        }
        return literal("}");
    }
    if (value.is_array()) {
        if (!literal("[")) return false;
        for (std::size_t i = 0; i < value.size(); ++i)
            if (!(literal(i == 0 ? "" : ",") && json(value[i]))) return false;
        return literal("]");
    }
    return literal(json::write(value));  // a number, a boolean or null: a few bytes
}

Result<ApiResponse> envelope(std::uint64_t most, std::uint64_t limit, std::string_view command,
                             const std::function<bool(Writer&)>& write) {
    std::string text = ApiResponse::success_head(std::min(limit, most));
    Writer out(limit, text);
    if (!write(out)) return Failure{too_large(limit, command)};
    return ApiResponse::success_envelope_text(std::move(text));
}

// A piece of a string's text, escaped. It is charged the most it can make and, once written, given back
// what it did not make: one pass over it, where weighing it first would take two. Where the most would
// pass the limit, its exact weight decides.
bool Writer::content(std::string_view text) {
    const std::uint64_t most = kMostPerTextByte * text.size();
    const std::uint64_t charged = most <= limit_ - used_ ? most : json::written_string_size(text) - 2;
    if (!charge(charged)) return false;
    const std::size_t before = text_.size();
    json::write_string_content_to(text_, text);
    used_ -= charged - (text_.size() - before);
    return true;
}

bool Writer::charge(std::uint64_t bytes) {
    if (bytes > limit_ - used_) return false;
    used_ += bytes;
    return true;
}

}  // namespace tamrik::answer_text
