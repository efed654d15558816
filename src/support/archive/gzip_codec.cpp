#include "support/archive/gzip_codec.hpp"

#include <unistd.h>

#include <cerrno>

#include "support/io/os_error.hpp"

namespace tamrik {
namespace {

constexpr std::size_t kBufferSize = 32768;
constexpr unsigned char kMagic1 = 0x1F;
constexpr unsigned char kMagic2 = 0x8B;
constexpr unsigned char kMethodDeflate = 8;
constexpr unsigned char kOsUnknown = 255;
constexpr int kFlagHeaderCrc = 0x02, kFlagExtra = 0x04, kFlagName = 0x08, kFlagComment = 0x10, kFlagReserved = 0xE0;

const Failure kBadHeader{"invalid gzip header"};
const Failure kTruncated{"unexpected end of file"};

void put_le32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

GzipEncoder::GzipEncoder(int fd, int level, WorkerPool& pool) : out_(fd, kBufferSize), deflate_(level, pool) {
    crc_ = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
    const char header[10] = {static_cast<char>(kMagic1), static_cast<char>(kMagic2), kMethodDeflate, 0, 0, 0, 0, 0, 0,
                             static_cast<char>(kOsUnknown)};
    header_written_ = out_.write(std::string_view(header, sizeof header));
    deflate_.begin_stream([this](const DeflatePipeline::Block& block) {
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
    if (auto failed = deflate_.drain()) return failed;
    std::string trailer;
    put_le32(trailer, crc_);
    put_le32(trailer, static_cast<std::uint32_t>(size_));
    if (auto failed = out_.write(trailer)) return failed;
    return out_.flush();
}

GzipDecoder::GzipDecoder(int fd) : fd_(fd) {
    crc_ = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
    inflating_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK;
}

GzipDecoder::~GzipDecoder() {
    if (inflating_) inflateEnd(&stream_);
}

// Refills the input buffer; an empty buffer afterwards means the end of the file.
Status GzipDecoder::fill() {
    input_.resize(kBufferSize);
    input_at_ = 0;
    for (;;) {
        const ssize_t n = ::read(fd_, input_.data(), input_.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            input_.clear();
            return Failure{last_os_error_text()};
        }
        input_.resize(static_cast<std::size_t>(n));
        return std::nullopt;
    }
}

// The next input byte, or -1 at the end of the file.
Result<int> GzipDecoder::next_byte() {
    if (input_at_ == input_.size()) {
        if (auto failed = fill()) return *failed;
        if (input_.empty()) return -1;
    }
    const auto byte = static_cast<unsigned char>(input_[input_at_++]);
    if (summing_header_) header_crc_ = static_cast<std::uint32_t>(crc32(header_crc_, &byte, 1));
    return byte;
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
        auto high = low.has_value() && low.value() >= 0 ? next_byte() : low;
        if (!low.has_value()) return low.error();
        if (!high.has_value()) return high.error();
        if (low.value() < 0 || high.value() < 0) return kBadHeader;
        if (auto failed = skip(static_cast<std::size_t>(low.value() | (high.value() << 8)))) return failed;
    }
    if (flags & kFlagName)
        if (auto failed = skip_text()) return failed;
    if (flags & kFlagComment)
        if (auto failed = skip_text()) return failed;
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
    return std::nullopt;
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
    if (finished_) return std::size_t{0};
    if (!header_done_) {
        if (auto failed = read_header()) return *failed;
        header_done_ = true;
    }
    if (!inflating_) return Failure{"out of memory"};
    // The data before the trailer is handed out first, so that a bad trailer still leaves it written.
    if (stream_ended_) {
        if (auto failed = read_trailer()) return *failed;
        finished_ = true;
        return std::size_t{0};
    }
    for (;;) {
        if (input_at_ == input_.size()) {
            if (auto failed = fill()) return *failed;
            if (input_.empty()) return Failure{"incomplete deflate stream"};
        }
        stream_.next_in = reinterpret_cast<Bytef*>(input_.data() + input_at_);
        stream_.avail_in = static_cast<uInt>(input_.size() - input_at_);
        stream_.next_out = reinterpret_cast<Bytef*>(buffer);
        stream_.avail_out = static_cast<uInt>(capacity);
        const int rc = inflate(&stream_, Z_NO_FLUSH);
        input_at_ = input_.size() - stream_.avail_in;
        const std::size_t produced = capacity - stream_.avail_out;
        crc_ = static_cast<std::uint32_t>(crc32_z(crc_, reinterpret_cast<const Bytef*>(buffer), produced));
        size_ += produced;
        if (rc == Z_STREAM_END) {
            stream_ended_ = true;
            if (produced > 0) return produced;
            return read(buffer, capacity);
        }
        if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT) return Failure{"corrupt deflate stream"};
        if (rc == Z_MEM_ERROR) return Failure{"out of memory"};
        if (produced > 0) return produced;
    }
}

}  // namespace tamrik
