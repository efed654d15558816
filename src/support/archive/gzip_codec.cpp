/*
 * Compresses a byte stream into one gzip member, and expands input that may hold several members
 * in a row. The encoder writes its header on construction, hands data to a DeflatePipeline whose
 * blocks come back in order to be summed and written, and adds the trailer in finish, which must
 * come last. The decoder is pulled by its caller: read moves through the header, data and trailer
 * stages, which share one input window, refilled from a descriptor or laid over memory. Its
 * checksum and size start afresh with each member.
 */
#include "support/archive/gzip_codec.hpp"

#include "support/archive/inflate_step.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "support/io/fd_io.hpp"
#include "support/io/os_error.hpp"

namespace tamrik {
namespace {

constexpr std::size_t kBufferSize = 32768;
constexpr unsigned char kMagic1 = 0x1F;
constexpr unsigned char kMagic2 = 0x8B;
constexpr unsigned char kMethodDeflate = 8;
constexpr unsigned char kOsUnknown = 255;
// Bit 0x01 belongs to none of these masks, so it is accepted and ignored; a bit in kFlagReserved
// makes read_header refuse the member.
constexpr int kFlagHeaderCrc = 0x02, kFlagExtra = 0x04, kFlagName = 0x08, kFlagComment = 0x10, kFlagReserved = 0xE0;

const Failure kBadHeader{"invalid gzip header"};
// For input that ends inside a trailer; input that ends inside a header, even empty input, gives
// kBadHeader.
const Failure kTruncated{"unexpected end of file"};

// Lowest byte first, whatever the machine's byte order: 0x12345678 goes out as 78 56 34 12.
void put_le32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

GzipEncoder::GzipEncoder(int fd, int level, WorkerPool& pool) : out_(fd, kBufferSize), deflate_(level, pool) {
    crc_ = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
    // The flags and time bytes are zero, so no optional field follows and the output does not vary
    // with the time of the run.
    const char header[10] = {static_cast<char>(kMagic1), static_cast<char>(kMagic2), kMethodDeflate, 0, 0, 0, 0, 0, 0,
                             static_cast<char>(kOsUnknown)};
    // A constructor cannot return a failure, so it is kept here: header_written_ holds a value
    // only when the write failed, and write and finish then return it before touching the
    // pipeline.
    header_written_ = out_.write(std::string_view(header, sizeof header));
    // Runs on the thread that calls write or finish, so crc_ and size_ need no lock. It captures
    // this, so the encoder must stay at its address while blocks are queued.
    deflate_.begin_stream([this](const DeflatePipeline::Block& block) {
        // Each block's CRC was computed on its own; with the length of the later block, the two
        // combine into the CRC of the joined input.
        crc_ = static_cast<std::uint32_t>(crc32_combine(crc_, block.crc, static_cast<z_off_t>(block.size)));
        size_ += block.size;
        return out_.write(block.compressed);
    });
}

Status GzipEncoder::write(std::string_view data) {
    if (header_written_) return header_written_;
    return deflate_.write(data);
}

Status GzipEncoder::finish() {
    if (header_written_) return header_written_;
    if (auto failed = deflate_.end_stream()) return failed;
    // Blocks may still be compressing when end_stream returns. Only after the drain do crc_ and
    // size_ cover the whole input and have all blocks been written ahead of the trailer.
    if (auto failed = deflate_.drain()) return failed;
    std::string trailer;
    put_le32(trailer, crc_);
    // The field holds the length modulo 2^32: 5368709120 bytes of input are stored as 1073741824.
    put_le32(trailer, static_cast<std::uint32_t>(size_));
    if (auto failed = out_.write(trailer)) return failed;
    return out_.flush();
}

GzipDecoder::GzipDecoder(int fd) : fd_(fd), buffer_(kBufferSize, '\0') {
    // Negative window bits select raw deflate, because the gzip header and trailer are parsed here
    // and not by zlib. A failed init is reported later, by read_header.
    inflating_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK;
}

GzipDecoder::GzipDecoder(std::string_view input) : input_(input) {
    inflating_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK;
}

GzipDecoder::~GzipDecoder() {
    if (inflating_) inflateEnd(&stream_);
}

// Reads more of the file behind the bytes not yet taken; false at the end of the file, and always over
// memory, which is at hand whole from the start.
Result<bool> GzipDecoder::read_more() {
    if (fd_ < 0) return false;
    const std::size_t kept = input_.size() - input_at_;
    // The kept bytes move to the front of the same buffer, so the ranges may overlap. Callers keep
    // at most one byte, which leaves room to read, so a count of zero means the end of the file.
    if (kept > 0) std::memmove(buffer_.data(), input_.data() + input_at_, kept);
    input_ = std::string_view(buffer_.data(), kept);
    input_at_ = 0;
    const ssize_t n = fd_io::read_some(fd_, buffer_.data() + kept, buffer_.size() - kept);
    if (n < 0) return Failure{last_os_error_text()};
    input_ = std::string_view(buffer_.data(), kept + static_cast<std::size_t>(n));
    return n > 0;
}

// The next input byte, or -1 at the end of the input.
Result<int> GzipDecoder::next_byte() {
    if (input_at_ == input_.size()) {
        auto more = read_more();
        if (!more.has_value()) return more.error();
        if (!more.value()) return -1;
    }
    const auto byte = static_cast<unsigned char>(input_[input_at_++]);
    if (summing_header_) header_crc_ = static_cast<std::uint32_t>(crc32(header_crc_, &byte, 1));
    return byte;
}

// Whether the bytes after a member begin another one.
Result<bool> GzipDecoder::member_follows() {
    // The two bytes are only looked at, since read_header takes them again. A lone last byte or
    // other bytes after a member end the decoding without an error.
    while (input_.size() - input_at_ < 2) {
        auto more = read_more();
        if (!more.has_value()) return more.error();
        if (!more.value()) return false;
    }
    return static_cast<unsigned char>(input_[input_at_]) == kMagic1 &&
           static_cast<unsigned char>(input_[input_at_ + 1]) == kMagic2;
}

Status GzipDecoder::read_header() {
    header_crc_ = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
    summing_header_ = true;
    int fixed[10];
    for (int& byte : fixed) {
        auto got = next_byte();
        if (!got.has_value()) return got.error();
        if (got.value() < 0) return kBadHeader;
        byte = got.value();
    }
    const int flags = fixed[3];
    if (fixed[0] != kMagic1 || fixed[1] != kMagic2 || fixed[2] != kMethodDeflate || (flags & kFlagReserved))
        return kBadHeader;
    auto skip = [this](std::size_t count) -> Status {
        for (std::size_t i = 0; i < count; ++i) {
            auto got = next_byte();
            if (!got.has_value()) return got.error();
            if (got.value() < 0) return kBadHeader;
        }
        return std::nullopt;
    };
    auto skip_text = [this]() -> Status {
        for (;;) {
            auto got = next_byte();
            if (!got.has_value()) return got.error();
            if (got.value() < 0) return kBadHeader;
            if (got.value() == 0) return std::nullopt;
        }
    };
    if (flags & kFlagExtra) {
        auto low = next_byte();
        // When the low byte is missing or failed, high copies it, so the checks below cover both
        // cases without another read.
        auto high = low.has_value() && low.value() >= 0 ? next_byte() : low;
        if (!low.has_value()) return low.error();
        if (!high.has_value()) return high.error();
        if (low.value() < 0 || high.value() < 0) return kBadHeader;
        // The length is little-endian: bytes 02 01 skip 258 bytes.
        if (auto failed = skip(static_cast<std::size_t>(low.value() | (high.value() << 8)))) return failed;
    }
    if (flags & kFlagName)
        if (auto failed = skip_text()) return failed;
    if (flags & kFlagComment)
        if (auto failed = skip_text()) return failed;
    // The stored checksum does not cover itself, so summing stops before its two bytes are read.
    summing_header_ = false;
    if (flags & kFlagHeaderCrc) {
        // The low 16 bits of the CRC-32 of every header byte before it.
        int stored = 0;
        for (int i = 0; i < 2; ++i) {
            auto got = next_byte();
            if (!got.has_value()) return got.error();
            if (got.value() < 0) return kBadHeader;
            stored |= got.value() << (8 * i);
        }
        if (static_cast<std::uint32_t>(stored) != (header_crc_ & 0xFFFF)) return kBadHeader;
    }
    if (!inflating_ || inflateReset(&stream_) != Z_OK) return Failure{"out of memory"};
    crc_ = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
    size_ = 0;
    return std::nullopt;
}

// Inflates the member's data into `buffer` until some output comes or its deflate stream ends; the bytes
// after the stream stay in the input for the trailer.
Result<std::size_t> GzipDecoder::inflate_into(char* buffer, std::size_t capacity) {
    // zlib counts input in a uInt, so memory larger than that is offered in pieces; the refill
    // callback then points at the rest without reading.
    static constexpr std::size_t kMaxChunk = std::numeric_limits<uInt>::max();
    const auto point = [this] {
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input_.data() + input_at_));
        stream_.avail_in = static_cast<uInt>(std::min(input_.size() - input_at_, kMaxChunk));
    };
    // Where zlib has read up to: the bytes before it are taken.
    const auto taken = [this] { return static_cast<std::size_t>(reinterpret_cast<const char*>(stream_.next_in) - input_.data()); };
    point();
    auto inflated = inflate_step(stream_, buffer, capacity, [&]() -> Result<bool> {
        // The position must be saved before read_more, which changes the window that next_in
        // points into; point then sets next_in anew.
        input_at_ = taken();
        if (input_at_ == input_.size()) {
            auto more = read_more();
            if (!more.has_value()) return more.error();
            if (!more.value()) return false;
        }
        point();
        return true;
    });
    if (!inflated.has_value()) return inflated.error();
    input_at_ = taken();
    const std::size_t produced = inflated.value().produced;
    crc_ = static_cast<std::uint32_t>(crc32_z(crc_, reinterpret_cast<const Bytef*>(buffer), produced));
    size_ += produced;
    if (inflated.value().ended) stage_ = Stage::trailer;
    return produced;
}

Status GzipDecoder::read_trailer() {
    std::uint32_t fields[2] = {0, 0};
    for (auto& field : fields) {
        for (int i = 0; i < 4; ++i) {
            auto got = next_byte();
            if (!got.has_value()) return got.error();
            if (got.value() < 0) return kTruncated;
            field |= static_cast<std::uint32_t>(got.value()) << (8 * i);
        }
    }
    if (fields[0] != crc_ || fields[1] != static_cast<std::uint32_t>(size_))
        return Failure{"corrupt gzip stream does not have a matching checksum"};
    return std::nullopt;
}

Result<std::size_t> GzipDecoder::read(char* buffer, std::size_t capacity) {
    // Zero otherwise means the end of the data, so callers must pass a nonzero capacity to tell
    // the two apart.
    if (capacity == 0) return std::size_t{0};
    // A loop, not a call per member: a file may hold very many empty members.
    for (;;) {
        switch (stage_) {
            case Stage::header:
                if (auto failed = read_header()) return *failed;
                stage_ = Stage::data;
                break;
            case Stage::data: {
                // The data before a trailer is handed out first, so that a bad trailer still leaves it written.
                auto got = inflate_into(buffer, capacity);
                if (!got.has_value() || got.value() > 0) return got;
                // No output means an empty member or a stream that ended without more data.
                // Returning zero would look like the end, so the loop goes on to the trailer.
                break;
            }
            case Stage::trailer: {
                if (auto failed = read_trailer()) return *failed;
                auto follows = member_follows();
                if (!follows.has_value()) return follows.error();
                stage_ = follows.value() ? Stage::header : Stage::done;
                break;
            }
            case Stage::done:
                return std::size_t{0};
        }
    }
}

}  // namespace tamrik
