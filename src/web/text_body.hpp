// A response body read as text while it arrives: decoded from the encoding its head names (see
// transfer::body_encoding) piece by piece into one UTF-8 string. Each piece's text is held to the limit
// before it is kept, and nothing else of the body is: no copy of the bytes as they came, none of the text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/expected.hpp"
#include "support/text/text_encoding.hpp"
#include "web/transfer.hpp"

namespace tamrik::text_body {

class TextBody {
public:
    explicit TextBody(std::uint64_t limit = transfer::kBodyLimit) : limit_(limit) {}

    // The receiver of a transfer::stream that reads the body into this text.
    transfer::Receiver receiver();
    // After the transfer ended well: the bytes held back at the end of the last piece are read as the
    // end of the text. A failure when the text would pass the limit.
    Status finish();
    // The head the transfer answered with, once it did.
    const std::optional<transfer::Head>& head() const { return head_; }
    std::string take_text() { return std::move(text_); }

private:
    Status take_head(const transfer::Head& head);
    Status take_piece(std::string_view bytes);
    Failure too_large();

    std::uint64_t limit_;
    std::optional<transfer::Head> head_;
    text_encoding::Encoding encoding_ = text_encoding::Encoding::Utf8;
    std::optional<text_encoding::PieceDecoder> decoder_;
    std::string text_;
};

}  // namespace tamrik::text_body
