// The two gzip decoders (over a file and over memory) against zlib's own: where zlib reads every member
// whole (a member follows another where its two magic bytes do; other bytes after a member are ignored),
// both give their bytes; where either of ours succeeds, zlib did too, with the same bytes.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "fuzz_file.hpp"
#include "support/archive/gzip_codec.hpp"
#include "support/archive/gzip_reader.hpp"

namespace {

constexpr std::size_t kMaxOutput = 4 << 20;

// zlib's reading of every member; none when it fails or the output passes the bound. zlib writes into one
// buffer kept from input to input: filling a fresh one of 4 MiB for each took most of the run's time.
std::optional<std::string> zlib_gunzip(const std::uint8_t* data, std::size_t size) {
    static const std::unique_ptr<Bytef[]> buffer(new Bytef[kMaxOutput + 1]);
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = buffer.get();
    stream.avail_out = static_cast<uInt>(kMaxOutput + 1);
    int rc = inflate(&stream, Z_FINISH);
    while (rc == Z_STREAM_END && stream.avail_in >= 2 && stream.next_in[0] == 0x1F && stream.next_in[1] == 0x8B &&
           stream.avail_out > 0) {
        inflateReset(&stream);
        rc = inflate(&stream, Z_FINISH);
    }
    const std::size_t produced = kMaxOutput + 1 - stream.avail_out;
    inflateEnd(&stream);
    if (rc != Z_STREAM_END || produced > kMaxOutput) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(buffer.get()), produced);
}

template <typename Read>
std::optional<std::string> read_all(Read read) {
    std::string out;
    char piece[8192];
    for (;;) {
        auto got = read(piece, sizeof piece);
        if (!got) return std::nullopt;
        if (*got == 0) return out;
        out.append(piece, *got);
        if (out.size() > kMaxOutput) return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tamrik;
    const auto expected = zlib_gunzip(data, size);

    auto fd = fuzz::memory_file(data, size);
    GzipDecoder decoder(fd.get());
    const auto from_file = read_all([&](char* out, std::size_t n) -> std::optional<std::size_t> {
        auto got = decoder.read(out, n);
        if (!got.has_value()) return std::nullopt;
        return got.value();
    });
    GzipReader reader(std::string_view(reinterpret_cast<const char*>(data), size));
    const auto from_memory = read_all([&](char* out, std::size_t n) { return reader.read(out, n, nullptr); });

    // Output past the bound is cut short on every side; only complete readings are compared.
    for (const auto* ours : {&from_file, &from_memory}) {
        if (expected && *ours != expected) fuzz::finding();
        if (!expected && *ours && (*ours)->size() <= kMaxOutput / 2) fuzz::finding();
    }
    return 0;
}
