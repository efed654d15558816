// ZIP extraction. An input whose first byte is even is an archive: every entry the reader opens is read
// to its end, never past its declared size. An odd first byte makes the rest a raw deflate stream: zlib
// inflates it, and the same stream stored as a ZIP entry (with zlib's size and CRC-32) must come out of
// the entry reader byte for byte, as any other ZIP reader would give it.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "fuzz_file.hpp"
#include "support/archive/zip_format.hpp"
#include "support/archive/zip_reader.hpp"

namespace {

using namespace tamrik;
using namespace tamrik::zip_format;

constexpr std::size_t kMaxOutput = 4 << 20;

std::optional<std::string> read_entry(int fd, const ZipEntryInfo& entry, std::size_t piece_size) {
    ZipEntryStream stream(fd, entry);
    std::string out;
    std::string piece(piece_size, '\0');
    for (;;) {
        auto got = stream.read(piece.data(), piece.size());
        if (!got.has_value()) return std::nullopt;
        if (got.value() == 0) return out;
        out.append(piece.data(), got.value());
        if (out.size() > entry.size) fuzz::finding();  // more than the entry declares
    }
}

void read_archive(const std::uint8_t* data, std::size_t size) {
    auto fd = fuzz::memory_file(data, size);
    auto reader = ZipReader::open(fd.get());
    if (!reader.has_value()) return;
    std::vector<ZipEntryInfo> entries;
    for (std::size_t i = 0; i < reader.value().size() && i < 64; ++i) {
        auto entry = reader.value().entry(i);
        if (!entry.has_value()) return;
        entries.push_back(entry.value());
    }
    if (check_entries_apart(entries)) return;
    for (const auto& entry : entries)
        if (entry.size <= kMaxOutput) (void)read_entry(fd.get(), entry, 8192);
}

// zlib writes into one buffer kept from input to input: filling a fresh one of 4 MiB for each took most of
// the run's time.
std::optional<std::string> zlib_inflate(const std::uint8_t* data, std::size_t size) {
    static const std::unique_ptr<Bytef[]> buffer(new Bytef[kMaxOutput]);
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return std::nullopt;
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = buffer.get();
    stream.avail_out = static_cast<uInt>(kMaxOutput);
    const int rc = inflate(&stream, Z_FINISH);
    const std::size_t produced = stream.total_out;
    const std::size_t used = size - stream.avail_in;
    inflateEnd(&stream);
    // Only a stream that ends exactly where its bytes end, as an entry's data does.
    if (rc != Z_STREAM_END || used != size) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(buffer.get()), produced);
}

void compare_with_zlib(const std::uint8_t* data, std::size_t size) {
    const auto expected = zlib_inflate(data, size);
    if (!expected) return;
    const std::string name = "entry";
    const auto crc = static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(expected->data()), expected->size()));
    auto header = [&](std::string& out) {
        put16(out, 0);
        put16(out, kMethodDeflate);
        put32(out, 0);
        put32(out, crc);
        put32(out, static_cast<std::uint32_t>(size));
        put32(out, static_cast<std::uint32_t>(expected->size()));
        put16(out, static_cast<std::uint16_t>(name.size()));
    };
    std::string archive;
    put32(archive, kLocalHeaderSignature);
    put16(archive, 20);
    header(archive);
    put16(archive, 0);
    archive += name;
    archive.append(reinterpret_cast<const char*>(data), size);
    std::string directory;
    put32(directory, kCentralHeaderSignature);
    put16(directory, 20);
    put16(directory, 20);
    header(directory);
    for (int i = 0; i < 4; ++i) put16(directory, 0);
    put32(directory, 0);
    put32(directory, 0);
    directory += name;
    const auto directory_offset = static_cast<std::uint32_t>(archive.size());
    archive += directory;
    put32(archive, kEndSignature);
    put32(archive, 0);
    put16(archive, 1);
    put16(archive, 1);
    put32(archive, static_cast<std::uint32_t>(directory.size()));
    put32(archive, directory_offset);
    put16(archive, 0);

    auto fd = fuzz::memory_file(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size());
    auto reader = ZipReader::open(fd.get());
    if (!reader.has_value() || reader.value().size() != 1) fuzz::finding();
    auto entry = reader.value().entry(0);
    if (!entry.has_value()) fuzz::finding();
    // The piece size of extraction and two others, so that output boundaries fall everywhere.
    for (std::size_t piece : {std::size_t{8192}, std::size_t{4093}, std::size_t{1}}) {
        if (piece == 1 && expected->size() > 65536) break;  // byte by byte only where it stays quick
        if (read_entry(fd.get(), entry.value(), piece) != expected) fuzz::finding();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    if (data[0] % 2 == 0) read_archive(data + 1, size - 1);
    else compare_with_zlib(data + 1, size - 1);
    return 0;
}
