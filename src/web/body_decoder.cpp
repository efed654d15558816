#include "web/body_decoder.hpp"

#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "support/memory/shared_library.hpp"
#include "support/text/white_space.hpp"

namespace tamrik::transfer {

// libzstd is opened on first use, as libcurl is (it comes with libcurl anyway).
#define TAMRIK_ZSTD_FUNCTIONS(X) \
    X(ZSTD_createDStream)        \
    X(ZSTD_freeDStream)          \
    X(ZSTD_DCtx_setParameter)    \
    X(ZSTD_decompressStream)     \
    X(ZSTD_isError)              \
    X(ZSTD_getErrorName)
TAMRIK_LIBRARY_TABLE(ZstdLibrary, zstd_library, "libzstd.so.1", "Zstandard", TAMRIK_ZSTD_FUNCTIONS)
#undef TAMRIK_ZSTD_FUNCTIONS

class BodyDecoder::Stage {
public:
    explicit Stage(std::string_view coding) : coding_(coding) {}
    virtual ~Stage() = default;
    // Decodes the next bytes, handing what comes out on.
    virtual Status take(std::string_view in, const Sink& out) = 0;
    // The input has ended: fails when the stream has not.
    virtual Status end(const Sink& out) = 0;

protected:
    Status damaged(std::string_view detail) const {
        return Failure{fmt::format("the response body's {} encoding is damaged: {}", coding_, detail)};
    }
    Status cut_short() const {
        return Failure{fmt::format("the response body ends inside its {} encoding: it was cut short", coding_)};
    }
    Status bytes_after() const {
        return Failure{fmt::format("the response body holds bytes after the end of its {} encoding", coding_)};
    }

    static constexpr std::size_t kPiece = std::size_t{64} << 10;
    std::string_view coding_;
    char buffer_[kPiece];
};

namespace {

using Sink = BodyDecoder::Sink;

// The most codings one body may stack, as libcurl allows: each holds a decoder's state and window.
constexpr std::size_t kMaxCodings = 5;

// gzip, of one member or several (as joined gzip files are); or deflate, which HTTP means zlib-wrapped
// but some servers send raw: the first two bytes tell which. After the end of a stream another gzip
// member may follow, known by its magic number; any other bytes there are padding (a line break, NUL
// bytes), dropped as curl and browsers drop them.
class InflateStage final : public BodyDecoder::Stage {
public:
    InflateStage(std::string_view coding, bool gzip) : Stage(coding), gzip_(gzip) {}
    ~InflateStage() override {
        if (open_) inflateEnd(&stream_);
    }

    Status take(std::string_view in, const Sink& out) override {
        if (!open_) {
            if (!gzip_ && head_.size() + in.size() < 2) {
                head_.append(in);
                return std::nullopt;
            }
            if (auto failed = open(head_ + std::string(in.substr(0, 2)))) return failed;
            if (!head_.empty()) {
                std::string head;
                head.swap(head_);
                if (auto failed = inflate_all(head, out)) return failed;
            }
        }
        return inflate_all(in, out);
    }

    Status end(const Sink&) override {
        // One byte of deflate is no stream of either kind.
        if (!head_.empty() || in_stream_) return cut_short();
        return std::nullopt;
    }

private:
    static constexpr std::string_view kGzipMagic = "\x1f\x8b";

    // `start`: the body's first bytes, two of them at least for deflate.
    Status open(std::string_view start) {
        int window = 15 + 16;
        if (!gzip_) {
            const auto b0 = static_cast<unsigned char>(start[0]);
            const auto b1 = static_cast<unsigned char>(start[1]);
            const bool wrapped = (b0 & 0x0F) == Z_DEFLATED && (b0 >> 4) <= 7 && ((b0 << 8) | b1) % 31 == 0;
            window = wrapped ? 15 : -15;
        }
        stream_ = z_stream{};
        if (inflateInit2(&stream_, window) != Z_OK) return damaged("out of memory");
        open_ = true;
        return std::nullopt;
    }

    Status inflate_all(std::string_view in, const Sink& out) {
        while (!in.empty() && !padding_) {
            if (ended_) {
                if (auto failed = begin_next(in, out)) return failed;
                continue;
            }
            const std::size_t before = in.size();
            if (auto failed = inflate_some(in, out)) return failed;
            if (in.size() == before && !ended_) break;  // no progress: zlib wants more input
        }
        return std::nullopt;
    }

    // After the end of a stream: the start of another gzip member, or padding. The magic number is
    // gathered across pieces, so that the cut of the bytes cannot tell one from the other.
    Status begin_next(std::string_view& in, const Sink& out) {
        if (!gzip_) {
            padding_ = true;
            return std::nullopt;
        }
        const std::size_t wanted = std::min(kGzipMagic.size() - next_.size(), in.size());
        next_.append(in.substr(0, wanted));
        in.remove_prefix(wanted);
        if (next_.size() < kGzipMagic.size()) return std::nullopt;
        if (next_ != kGzipMagic) {
            padding_ = true;
            return std::nullopt;
        }
        if (inflateReset(&stream_) != Z_OK) return damaged("out of memory");
        ended_ = false;
        std::string_view magic = kGzipMagic;
        return inflate_some(magic, out);
    }

    // Inflates until the input is taken, nothing is held back, or the stream ends; `in` keeps what
    // follows the end of the stream.
    Status inflate_some(std::string_view& in, const Sink& out) {
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        stream_.avail_in = static_cast<uInt>(in.size());
        in_stream_ = true;
        while (true) {
            stream_.next_out = reinterpret_cast<Bytef*>(buffer_);
            stream_.avail_out = kPiece;
            const int code = inflate(&stream_, Z_NO_FLUSH);
            const std::size_t produced = kPiece - stream_.avail_out;
            if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR)
                return damaged(stream_.msg ? stream_.msg : "not a valid stream");
            if (produced > 0)
                if (auto failed = out(std::string_view(buffer_, produced))) return failed;
            if (code == Z_STREAM_END) {
                in_stream_ = false;
                ended_ = true;
                next_.clear();
                break;
            }
            // zlib stops only when its output is full or its input taken: room to spare means done.
            if (produced < kPiece && (stream_.avail_in == 0 || code == Z_BUF_ERROR)) break;
        }
        in.remove_prefix(in.size() - stream_.avail_in);
        return std::nullopt;
    }

    const bool gzip_;
    z_stream stream_{};
    bool open_ = false;
    bool in_stream_ = false;  // a stream has begun and not ended
    bool ended_ = false;      // a stream has ended and no other has begun
    bool padding_ = false;    // what follows the last stream is padding, dropped
    std::string head_;        // the first byte of a deflate body, until the second tells its kind
    std::string next_;        // the first bytes after a stream, until they tell a member from padding
};

class BrotliStage final : public BodyDecoder::Stage {
public:
    explicit BrotliStage(std::string_view coding)
        : Stage(coding), state_(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)) {}
    ~BrotliStage() override {
        if (state_) BrotliDecoderDestroyInstance(state_);
    }

    Status take(std::string_view in, const Sink& out) override {
        if (!state_) return damaged("out of memory");
        fed_ = fed_ || !in.empty();
        const auto* next_in = reinterpret_cast<const std::uint8_t*>(in.data());
        std::size_t available_in = in.size();
        while (true) {
            if (BrotliDecoderIsFinished(state_)) return available_in > 0 ? bytes_after() : std::nullopt;
            auto* next_out = reinterpret_cast<std::uint8_t*>(buffer_);
            std::size_t available_out = kPiece;
            const BrotliDecoderResult result =
                BrotliDecoderDecompressStream(state_, &available_in, &next_in, &available_out, &next_out, nullptr);
            if (result == BROTLI_DECODER_RESULT_ERROR)
                return damaged(BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state_)));
            if (available_out < kPiece)
                if (auto failed = out(std::string_view(buffer_, kPiece - available_out))) return failed;
            if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return std::nullopt;
        }
    }

    Status end(const Sink&) override {
        if (fed_ && !BrotliDecoderIsFinished(state_)) return cut_short();
        return std::nullopt;
    }

private:
    BrotliDecoderState* state_;
    bool fed_ = false;
};

// Each frame's header is gathered whole before libzstd sees it, and its magic number checked here:
// libzstd reads a frame that its header flags as unsupported, or one of the pre-standard formats, one way
// when it has the whole header and another when it comes in pieces, and HTTP's zstd is the standard
// format (with skippable frames) only.
class ZstdStage final : public BodyDecoder::Stage {
public:
    explicit ZstdStage(std::string_view coding) : Stage(coding) {
        const ZstdLibrary& z = zstd_library();
        if (!z.error.empty()) return;
        stream_ = z.ZSTD_createDStream();
        // HTTP's zstd coding keeps its window within 8 MiB: a frame that claims more is refused before its
        // window is made.
        if (stream_) z.ZSTD_DCtx_setParameter(stream_, ZSTD_d_windowLogMax, 23);
    }
    ~ZstdStage() override {
        if (stream_) zstd_library().ZSTD_freeDStream(stream_);
    }

    Status take(std::string_view in, const Sink& out) override {
        const ZstdLibrary& z = zstd_library();
        if (!z.error.empty()) return Failure{z.error};
        if (!stream_) return damaged("out of memory");
        while (!in.empty()) {
            if (!in_frame_) {
                auto header = gather_header(in);
                if (!header) return header.error();
                if (!*header) return std::nullopt;  // more of the header is to come
                in_frame_ = true;
                std::string whole;
                whole.swap(header_);
                std::string_view view = whole;
                if (auto failed = decompress(view, out)) return failed;
                continue;
            }
            if (auto failed = decompress(in, out)) return failed;
        }
        return std::nullopt;
    }

    Status end(const Sink&) override {
        if (in_frame_ || !header_.empty()) return cut_short();
        return std::nullopt;
    }

private:
    static constexpr std::uint32_t kFrameMagic = 0xFD2FB528;
    static constexpr std::uint32_t kSkippableMagic = 0x184D2A50;  // the low four bits are free
    static constexpr std::size_t kMagicSize = 4;
    static constexpr std::size_t kSkippableHeaderSize = 8;  // the magic number and the frame's size

    // The size of the frame header that begins with `header_`, as far as its bytes tell: the magic
    // number, the frame header descriptor, the window descriptor, the dictionary id, the content size.
    Result<std::size_t> header_size() const {
        if (header_.size() < kMagicSize) return kMagicSize;
        const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(header_[i])); };
        const std::uint32_t magic = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
        if ((magic & 0xFFFFFFF0) == kSkippableMagic) return kSkippableHeaderSize;
        if (magic != kFrameMagic) return *damaged("Unknown frame descriptor");
        if (header_.size() < kMagicSize + 1) return kMagicSize + 1;
        const std::uint32_t descriptor = byte(kMagicSize);
        const bool single_segment = descriptor & 0x20;
        const std::uint32_t size_flag = descriptor >> 6;
        constexpr std::size_t kDictionaryIdSizes[] = {0, 1, 2, 4};
        const std::size_t content_size = size_flag == 0 ? (single_segment ? 1 : 0) : std::size_t{1} << size_flag;
        return kMagicSize + 1 + (single_segment ? 0 : 1) + kDictionaryIdSizes[descriptor & 3] + content_size;
    }

    // Moves the bytes of the next frame's header from `in` into `header_`: true once it is whole.
    Result<bool> gather_header(std::string_view& in) {
        while (true) {
            auto wanted = header_size();
            if (!wanted) return wanted.error();
            if (header_.size() == *wanted) return true;
            if (in.empty()) return false;
            const std::size_t n = std::min(*wanted - header_.size(), in.size());
            header_.append(in.substr(0, n));
            in.remove_prefix(n);
        }
    }

    // Decodes from `in` until it is taken or the frame ends; `in` keeps what follows the frame.
    Status decompress(std::string_view& in, const Sink& out) {
        const ZstdLibrary& z = zstd_library();
        ZSTD_inBuffer input{in.data(), in.size(), 0};
        while (true) {
            ZSTD_outBuffer output{buffer_, kPiece, 0};
            const std::size_t left = z.ZSTD_decompressStream(stream_, &output, &input);
            if (z.ZSTD_isError(left)) return damaged(z.ZSTD_getErrorName(left));
            if (output.pos > 0)
                if (auto failed = out(std::string_view(buffer_, output.pos))) return failed;
            // Zero once the frame is whole and all of it has come out; the next byte begins a frame.
            if (left == 0) {
                in_frame_ = false;
                break;
            }
            // Done with this input once it is all taken and the decoder had room to spare.
            if (input.pos == input.size && output.pos < kPiece) break;
        }
        in.remove_prefix(input.pos);
        return std::nullopt;
    }

    ZSTD_DStream* stream_ = nullptr;
    bool in_frame_ = false;  // a frame's header has gone to libzstd and its end has not come out
    std::string header_;     // the next frame's header, until it is whole
};

bool same_coding(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
    return true;
}

}  // namespace

Result<std::unique_ptr<BodyDecoder>> BodyDecoder::for_codings(const std::vector<std::string_view>& content_values,
                                                               const std::vector<std::string_view>& transfer_values) {
    std::vector<std::unique_ptr<Stage>> applied;
    // Adds the stages of one header's list; chunked is left to libcurl, in a Transfer-Encoding only.
    const auto add = [&](std::string_view rest, bool transfer) -> Status {
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            const std::string_view coding = white_space::trim(rest.substr(0, comma));
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            if (coding.empty() || same_coding(coding, "identity") || (transfer && same_coding(coding, "chunked")))
                continue;
            if (applied.size() == kMaxCodings)
                return Failure{fmt::format("the response body is in more than {} encodings", kMaxCodings)};
            if (same_coding(coding, "gzip") || same_coding(coding, "x-gzip"))
                applied.push_back(std::make_unique<InflateStage>("gzip", true));
            else if (same_coding(coding, "deflate")) applied.push_back(std::make_unique<InflateStage>("deflate", false));
            else if (same_coding(coding, "br")) applied.push_back(std::make_unique<BrotliStage>("br"));
            else if (same_coding(coding, "zstd")) applied.push_back(std::make_unique<ZstdStage>("zstd"));
            else
                return Failure{fmt::format(
                    "the response body is in an encoding this client does not decode: {} (it decodes gzip, "
                    "deflate, br and zstd)",
                    std::string(coding).substr(0, 40))};
        }
        return std::nullopt;
    };
    for (std::string_view value : content_values)
        if (auto failed = add(value, false)) return *failed;
    const bool content_coded = !applied.empty();
    for (std::string_view value : transfer_values)
        if (auto failed = add(value, true)) return *failed;
    if (applied.empty()) return std::unique_ptr<BodyDecoder>();
    // The coding applied last is undone first.
    std::vector<std::unique_ptr<Stage>> stages(std::make_move_iterator(applied.rbegin()),
                                               std::make_move_iterator(applied.rend()));
    return std::unique_ptr<BodyDecoder>(new BodyDecoder(std::move(stages), content_coded));
}

BodyDecoder::BodyDecoder(std::vector<std::unique_ptr<Stage>> stages, bool content_coded)
    : stages_(std::move(stages)), made_(stages_.size(), 0), content_coded_(content_coded) {}
BodyDecoder::~BodyDecoder() = default;

void BodyDecoder::limit_each_stage(std::uint64_t limit, std::function<Status()> refuse) {
    limit_ = limit;
    refuse_ = std::move(refuse);
}

Status BodyDecoder::push(std::size_t stage, std::string_view bytes, const Sink& sink) {
    if (stage > 0 && limit_) {
        std::uint64_t& made = made_[stage - 1];
        if (bytes.size() > *limit_ - made) return refuse_();
        made += bytes.size();
    }
    if (stage == stages_.size()) return sink(bytes);
    return stages_[stage]->take(bytes, [&](std::string_view out) { return push(stage + 1, out, sink); });
}

Status BodyDecoder::feed(std::string_view bytes, const Sink& sink) {
    if (bytes.empty()) return std::nullopt;
    fed_ = true;
    return push(0, bytes, sink);
}

Status BodyDecoder::finish(const Sink& sink) {
    if (!fed_) return std::nullopt;
    for (std::size_t i = 0; i < stages_.size(); ++i)
        if (auto failed = stages_[i]->end([&](std::string_view out) { return push(i + 1, out, sink); })) return failed;
    return std::nullopt;
}

}  // namespace tamrik::transfer
