/*
 * Puts each step of an entry into the deflate pipeline's queue, so that headers, compressed blocks
 * and size fields reach the file in order even while later data is still being compressed.
 * start_file queues the local header and opens a stream whose consumer sums CRC and sizes in
 * current_; finish_file queues complete_entry, which patches the header and moves the entry to
 * entries_. These callbacks run on the caller's thread whenever the pipeline is pumped, so out_,
 * current_ and entries_ may lag behind the calls made. abort_file and finish therefore drain the
 * queue before they look at them.
 */
#include "support/archive/zip_writer.hpp"

#include <zlib.h>

#include <algorithm>

#include "support/archive/zip_format.hpp"

namespace tamrik {
namespace {

using namespace zip_format;

constexpr std::size_t kOutputBuffer = 256 * 1024;
constexpr int kDeflateLevel = 6;
constexpr std::uint32_t kFileMode = 0100644;
constexpr std::uint32_t kFolderMode = 040755;
constexpr std::uint32_t kDosDirectoryAttribute = 0x10;
constexpr std::uint16_t kMadeBy = kMadeByUnix | 30;

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// ASCII bytes mean the same in UTF-8 and code page 437, so a plain name needs no flag.
std::uint16_t name_flags(std::string_view name) { return is_ascii(name) ? 0 : kFlagUtf8; }

std::uint16_t version_needed(bool zip64) { return zip64 ? kVersionZip64 : kVersionDeflate; }

// A field holding kMax32 tells readers to take the value from the ZIP64 data, which is why kMax32
// itself counts as too large.
std::uint32_t clamp32(std::uint64_t v) { return v >= kMax32 ? kMax32 : static_cast<std::uint32_t>(v); }

}  // namespace

ZipWriter::ZipWriter(int fd, WorkerPool& pool) : out_(fd, kOutputBuffer), deflate_(kDeflateLevel, pool) {}

// Runs inside a queued action, when all earlier output has been written and out_.position() is
// this entry's true offset.
Status ZipWriter::write_local_header(Entry entry) {
    entry.offset = out_.position();
    std::string header;
    put32(header, kLocalHeaderSignature);
    put16(header, version_needed(entry.large_file));
    put16(header, name_flags(entry.name));
    put16(header, entry.method);
    put16(header, entry.modified.time);
    put16(header, entry.modified.date);
    put32(header, 0);  // CRC and sizes are filled in when the data is complete
    put32(header, entry.large_file ? kMax32 : 0);
    put32(header, entry.large_file ? kMax32 : 0);
    put16(header, static_cast<std::uint16_t>(entry.name.size()));
    // 20 bytes: 2 for the id, 2 for the length and 16 for two 64-bit sizes. The space must be
    // reserved now, because it cannot be inserted once data follows.
    put16(header, entry.large_file ? 20 : 0);
    header += entry.name;
    if (entry.large_file) {
        put16(header, kZip64ExtraId);
        put16(header, 16);
        put64(header, 0);
        put64(header, 0);
    }
    current_ = std::move(entry);
    return out_.write(header);
}

Status ZipWriter::start_file(std::string_view name, DosDateTime modified, bool large_file) {
    Entry entry;
    entry.name = std::string(name);
    entry.method = kMethodDeflate;
    entry.modified = modified;
    // The upper 16 bits hold the Unix mode, which readers honour because kMadeBy names Unix as the
    // host.
    entry.external_attributes = kFileMode << 16;
    entry.large_file = large_file;
    // The action owns a copy of the name, since it may run after this call has returned and the
    // caller's view is gone. A failure returned here can stem from an earlier entry.
    if (auto failed = deflate_.then([this, entry = std::move(entry)] { return write_local_header(entry); }))
        return failed;
    deflate_.begin_stream([this](const DeflatePipeline::Block& block) {
        // Each block's CRC was computed on its own, so it is joined to the running one using the
        // block's length. This depends on blocks arriving in stream order.
        current_->crc = static_cast<std::uint32_t>(crc32_combine(current_->crc, block.crc, static_cast<z_off_t>(block.size)));
        current_->size += block.size;
        current_->compressed += block.compressed.size();
        return out_.write(block.compressed);
    });
    return std::nullopt;
}

Status ZipWriter::write(std::string_view data) { return deflate_.write(data); }

// Needs current_ to be set. That holds because the pipeline skips later actions once one has
// failed, so this never follows a failed header.
Status ZipWriter::complete_entry() {
    Entry& entry = *current_;
    if (!entry.large_file && (entry.size > kMax32 || entry.compressed > kMax32))
        return Failure{"the file reached 4 GiB while it was stored without the large-file (ZIP64) flag"};
    std::string fields;
    put32(fields, entry.crc);
    put32(fields, entry.large_file ? kMax32 : static_cast<std::uint32_t>(entry.compressed));
    put32(fields, entry.large_file ? kMax32 : static_cast<std::uint32_t>(entry.size));
    // The CRC sits 14 bytes in, after the 4-byte signature and five 16-bit fields; the two sizes
    // follow it directly.
    if (auto failed = out_.write_at(entry.offset + 14, fields)) return failed;
    if (entry.large_file) {
        std::string sizes;
        // The ZIP64 field puts the uncompressed size first, the reverse of the 32-bit fields
        // above.
        put64(sizes, entry.size);
        put64(sizes, entry.compressed);
        // The extra 4 skips the field's id and length.
        if (auto failed = out_.write_at(entry.offset + kLocalHeaderSize + entry.name.size() + 4, sizes)) return failed;
    }
    entries_.push_back(std::move(entry));
    current_.reset();
    return std::nullopt;
}

// Success means that completion is queued, not that the entry is on disk; a later call may still
// report its failure.
Status ZipWriter::finish_file() {
    if (auto failed = deflate_.end_stream()) return failed;
    return deflate_.then([this] { return complete_entry(); });
}

// Blocks already queued are still written by drain, then cut off together with the header. With no
// entry open, as after a completed finish_file, there is nothing to undo.
Status ZipWriter::abort_file() {
    deflate_.cancel_stream();
    if (auto failed = deflate_.drain()) return failed;
    if (!current_) return std::nullopt;
    const std::uint64_t start = current_->offset;
    current_.reset();
    return out_.truncate(start);
}

Status ZipWriter::add_folder(std::string_view name, DosDateTime modified) {
    Entry entry;
    entry.name = std::string(name);
    entry.method = kMethodStored;
    entry.modified = modified;
    entry.external_attributes = (kFolderMode << 16) | kDosDirectoryAttribute;
    entry.crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
    // Header and completion share one action and pass through current_, so a folder belongs
    // between files, not inside one.
    return deflate_.then([this, entry = std::move(entry)]() -> Status {
        if (auto failed = write_local_header(entry)) return failed;
        return complete_entry();
    });
}

Status ZipWriter::write_central_directory() {
    const std::uint64_t directory_offset = out_.position();
    for (const Entry& entry : entries_) {
        std::string extra;
        // Just the values that overflow are stored, in this fixed order. A small file at offset 5
        // GiB gets 8 bytes holding its offset, 12 with id and length.
        if (entry.size >= kMax32) put64(extra, entry.size);
        if (entry.compressed >= kMax32) put64(extra, entry.compressed);
        if (entry.offset >= kMax32) put64(extra, entry.offset);
        if (!extra.empty()) {
            std::string field;
            put16(field, kZip64ExtraId);
            put16(field, static_cast<std::uint16_t>(extra.size()));
            extra = field + extra;
        }
        // A large_file entry has a ZIP64 local header even if it ended up small, so both headers
        // state the same version.
        const bool zip64 = entry.large_file || !extra.empty();
        std::string header;
        put32(header, kCentralHeaderSignature);
        put16(header, kMadeBy);
        put16(header, version_needed(zip64));
        put16(header, name_flags(entry.name));
        put16(header, entry.method);
        put16(header, entry.modified.time);
        put16(header, entry.modified.date);
        put32(header, entry.crc);
        put32(header, clamp32(entry.compressed));
        put32(header, clamp32(entry.size));
        put16(header, static_cast<std::uint16_t>(entry.name.size()));
        put16(header, static_cast<std::uint16_t>(extra.size()));
        put16(header, 0);  // comment
        put16(header, 0);  // disk
        put16(header, 0);  // internal attributes
        put32(header, entry.external_attributes);
        put32(header, clamp32(entry.offset));
        header += entry.name;
        header += extra;
        if (auto failed = out_.write(header)) return failed;
    }
    const std::uint64_t directory_size = out_.position() - directory_offset;
    const std::uint64_t count = entries_.size();
    std::string end;
    if (count >= kMax16 || directory_size >= kMax32 || directory_offset >= kMax32) {
        const std::uint64_t zip64_end_offset = out_.position();
        put32(end, kZip64EndSignature);
        // The record's size leaves out its own signature and this field, 4 + 8 bytes.
        put64(end, kZip64EndSize - 12);
        put16(end, kMadeBy);
        put16(end, kVersionZip64);
        put32(end, 0);
        put32(end, 0);
        put64(end, count);
        put64(end, count);
        put64(end, directory_size);
        put64(end, directory_offset);
        put32(end, kZip64LocatorSignature);
        put32(end, 0);
        // The locator has a fixed size and stands right before the end record, so a reader can
        // step back to it and find the ZIP64 record.
        put64(end, zip64_end_offset);
        put32(end, 1);
    }
    // With 70,000 entries this field holds kMax16 and the ZIP64 record the real count.
    const auto count16 = static_cast<std::uint16_t>(std::min<std::uint64_t>(count, kMax16));
    put32(end, kEndSignature);
    put16(end, 0);
    put16(end, 0);
    put16(end, count16);
    put16(end, count16);
    put32(end, clamp32(directory_size));
    put32(end, clamp32(directory_offset));
    put16(end, 0);  // comment
    if (auto failed = out_.write(end)) return failed;
    return out_.flush();
}

Status ZipWriter::finish() {
    if (auto failed = deflate_.drain()) return failed;
    return write_central_directory();
}

}  // namespace tamrik
