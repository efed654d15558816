#include "web/text_body.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "support/memory/large_text.hpp"

namespace tamrik::text_body {
namespace {

// The most bytes of text one byte of a body makes in any encoding: three of U+FFFD for a fault, three
// of a character of the Basic Multilingual Plane from one byte of a single-byte encoding.
constexpr std::uint64_t kMostTextPerByte = 3;

}  // namespace

transfer::Receiver TextBody::receiver() {
    return {[this](const transfer::Head& head) { return take_head(head); },
            [this](std::string_view bytes) { return take_piece(bytes); }};
}

Status TextBody::take_head(const transfer::Head& head) {
    head_ = head;
    encoding_ = transfer::body_encoding(head);
    decoder_.emplace(encoding_);
    return std::nullopt;
}

Status TextBody::take_piece(std::string_view bytes) {
    // Room for the most the piece can make, up to the limit: the text grows a few times, not with each piece.
    const std::uint64_t room = limit_ - std::min<std::uint64_t>(limit_, text_.size());
    large_text::make_room(text_, std::min(kMostTextPerByte * bytes.size(), room));
    if (!decoder_->add(bytes, text_, limit_)) return too_large();
    return std::nullopt;
}

Status TextBody::finish() {
    if (decoder_ && !decoder_->finish(text_, limit_)) return too_large();
    return std::nullopt;
}

Failure TextBody::too_large() {
    text_ = std::string();  // dropped at once: the transfer still ends its connection
    std::string text = fmt::format("the response body is larger than {} as UTF-8 text", transfer::size_text(limit_));
    if (encoding_ != text_encoding::Encoding::Utf8) text += fmt::format(" (decoded from {})", text_encoding::name(encoding_));
    return Failure{std::move(text)};
}

}  // namespace tamrik::text_body
