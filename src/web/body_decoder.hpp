// Undoes the Content-Encoding of a response body as it arrives: gzip (of one member or several), deflate
// (zlib-wrapped, or raw as some servers send it), br and zstd, stacked in any order. Each decoded piece is
// handed on as it comes out, and a body that ends inside a stream fails: a compressed body cut short is
// not the body the server meant, and nothing of it may pass for the whole.
#pragma once

#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/expected.hpp"

namespace tamrik::transfer {

class BodyDecoder {
public:
    // Takes each decoded piece; a failure stops the decoding with it.
    using Sink = std::function<Status(std::string_view)>;

    // For the codings of a body in the order the server applied them: the values of its Content-Encoding
    // headers, then those of its Transfer-Encoding headers (applied over them; chunked is libcurl's to
    // undo), each a list. Null when they leave the body as it is (none, or identity only); a failure
    // names a coding this client does not decode.
    static Result<std::unique_ptr<BodyDecoder>> for_codings(const std::vector<std::string_view>& content_values,
                                                            const std::vector<std::string_view>& transfer_values);

    ~BodyDecoder();
    BodyDecoder(const BodyDecoder&) = delete;
    BodyDecoder& operator=(const BodyDecoder&) = delete;

    // Charges what each stage makes to `limit` as it is made, kept or dropped: an inner stage may drop
    // what an outer one makes (padding after a gzip stream, a skippable zstd frame), so charging only the
    // final output would leave that work unbounded. Past the limit the decoding stops with `refuse`.
    void limit_each_stage(std::uint64_t limit, std::function<Status()> refuse);

    // Whether a Content-Encoding is undone, rather than a Transfer-Encoding only.
    bool content_coded() const { return content_coded_; }

    // The next bytes of the body as they came.
    Status feed(std::string_view bytes, const Sink& sink);
    // The body has ended: fails when a stream is unfinished. A body of no bytes at all is empty (the
    // answer to HEAD, a 204 or a 304 names its coding and has none).
    Status finish(const Sink& sink);

    class Stage;

private:
    BodyDecoder(std::vector<std::unique_ptr<Stage>> stages, bool content_coded);
    Status push(std::size_t stage, std::string_view bytes, const Sink& sink);

    std::vector<std::unique_ptr<Stage>> stages_;  // in the order they undo the codings
    std::vector<std::uint64_t> made_;  // the bytes each stage has made
    std::optional<std::uint64_t> limit_;
    std::function<Status()> refuse_;
    bool content_coded_;
    bool fed_ = false;
};

}  // namespace tamrik::transfer
