#include "web/http_answer.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "support/json/json.hpp"
#include "support/json/string_pieces.hpp"
#include "support/text/base64.hpp"
#include "support/text/utf8.hpp"

namespace tamrik::http_answer {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
// A text body is read as UTF-8 this many bytes at a time: the text a piece that is not valid UTF-8 makes
// (U+FFFD, three bytes, for each fault) is held only while that piece is written.
constexpr std::size_t kTextPiece = std::size_t{1} << 20;
// The most bytes of JSON text one byte of text makes: a control byte is written "\u0001".
constexpr std::uint64_t kMostPerByte = 6;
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

// The answer's JSON text as it grows: each part is charged before it is written, and one that would take
// the text past the limit is refused, nothing of it written.
class AnswerText {
public:
    AnswerText(std::uint64_t limit, std::string& text) : limit_(limit), text_(text) {}

    bool literal(std::string_view bytes) {
        if (!charge(bytes.size())) return false;
        text_.append(bytes);
        return true;
    }
    bool string(std::string_view text) {
        if (!charge(json::written_string_size(text))) return false;
        json::write_string_to(text_, text);
        return true;
    }
    // The bytes read as UTF-8, each fault made U+FFFD, as a JSON string, a piece at a time.
    bool lossy_string(std::string_view bytes) {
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
    bool base64_string(std::string_view bytes) {
        if (!charge(base64::encoded_length(bytes.size()) + 2)) return false;
        text_.push_back('"');
        base64::encode_append(text_, bytes);
        text_.push_back('"');
        return true;
    }

private:
    // A piece of a string's text, escaped. It is charged the most it can make and, once written, given back
    // what it did not make: one pass over it, where weighing it first would take two. Where the most would
    // pass the limit, its exact weight decides.
    bool content(std::string_view text) {
        const std::uint64_t most = kMostPerByte * text.size();
        const std::uint64_t charged = most <= limit_ - used_ ? most : json::written_string_size(text) - 2;
        if (!charge(charged)) return false;
        const std::size_t before = text_.size();
        json::write_string_content_to(text_, text);
        used_ -= charged - (text_.size() - before);
        return true;
    }
    bool charge(std::uint64_t bytes) {
        if (bytes > limit_ - used_) return false;
        used_ += bytes;
        return true;
    }

    std::uint64_t limit_;
    std::string& text_;
    std::uint64_t used_ = 0;
};

// The data in the field order of HttpResponseData; false when it would pass the limit.
bool write_data(AnswerText& out, const Parts& parts) {
    if (!out.literal(fmt::format(R"({{"status":{},"headers":{{)", parts.status))) return false;
    bool first = true;
    for (const auto& [name, value] : parts.headers) {
        if (!(out.literal(first ? "" : ",") && out.string(name) && out.literal(":") && out.string(value))) return false;
        first = false;
    }
    if (!out.literal(R"(},"body":)")) return false;
    if (!(parts.is_binary ? out.base64_string(parts.body) : out.lossy_string(parts.body))) return false;
    return out.literal(parts.is_binary ? R"(,"is_binary":true})" : R"(,"is_binary":false})");
}

// The most bytes write_data can write for the parts: a body's text is at most six times its bytes (a
// byte that is not UTF-8 makes three bytes of text, each escaped at most as a control byte is).
std::uint64_t most_written(const Parts& parts) {
    constexpr std::uint64_t kFields = 64;  // the keys, the status, the braces and the quotes
    std::uint64_t bytes = kFields;
    for (const auto& [name, value] : parts.headers) bytes += json::written_string_size(name) + json::written_string_size(value) + 2;
    return bytes + (parts.is_binary ? base64::encoded_length(parts.body.size()) : kMostPerByte * parts.body.size());
}

}  // namespace

std::string too_large(std::uint64_t limit) {
    const std::string size = limit >= kMiB && limit % kMiB == 0 ? fmt::format("{} bytes ({} MiB)", limit, limit / kMiB)
                                                                 : fmt::format("{} bytes", limit);
    return fmt::format("the answer would come to more than {} of JSON text, the largest answer of http_request", size);
}

Result<ApiResponse> write(const Parts& parts, std::uint64_t limit) {
    // Room for the most the data can come to, up to the limit, taken once: the text never moves as it
    // grows, and room it does not fill costs address space only.
    std::string text = ApiResponse::success_head(std::min(limit, most_written(parts)));
    AnswerText out(limit, text);
    if (!write_data(out, parts)) return Failure{too_large(limit)};
    return ApiResponse::success_envelope_text(std::move(text));
}

}  // namespace tamrik::http_answer
