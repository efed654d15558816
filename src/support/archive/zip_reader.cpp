#include "support/archive/zip_reader.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "support/archive/cp437.hpp"
#include "support/archive/inflate_step.hpp"
#include "support/archive/zip_format.hpp"
#include "support/io/fd_io.hpp"
#include "support/io/os_error.hpp"
#include "support/text/utf8.hpp"

namespace tamrik {
namespace {

using namespace zip_format;

constexpr std::size_t kInputBuffer = 32 * 1024;

Failure invalid(std::string_view detail) { return Failure{"invalid Zip archive: " + std::string(detail)}; }
Failure unsupported(std::string_view detail) { return Failure{"unsupported Zip archive: " + std::string(detail)}; }

using fd_io::read_at;

// Replaces 32-bit fields that hold the ZIP64 marker with the values of the ZIP64 extra field.
void apply_zip64_extra(std::string_view extra, ZipEntryInfo& entry, bool has_offset) {
    for (std::size_t at = 0; at + 4 <= extra.size();) {
        const std::uint16_t id = get16(extra, at);
        const std::uint16_t length = get16(extra, at + 2);
        const std::size_t end = std::min(extra.size(), at + 4 + length);
        if (id == kZip64ExtraId) {
            std::size_t field = at + 4;
            auto take = [&](std::uint64_t& value) {
                if (value == kMax32 && field + 8 <= end) {
                    value = get64(extra, field);
                    field += 8;
                }
            };
            take(entry.size);
            take(entry.compressed);
            if (has_offset) take(entry.header_offset);
            return;
        }
        at = end;
    }
}

// The Info-ZIP Unicode Path field: a UTF-8 name that stands for the header's name while the CRC-32 of the
// header's name still matches (zip writes it when the name's bytes are not known to be UTF-8).
std::optional<std::string> unicode_path(std::string_view extra, std::string_view raw_name) {
    for (std::size_t at = 0; at + 4 <= extra.size();) {
        const std::uint16_t id = get16(extra, at);
        const std::uint16_t length = get16(extra, at + 2);
        if (at + 4 + length > extra.size()) return std::nullopt;
        if (id == kUnicodePathExtraId && length >= 5 && extra[at + 4] == 1) {
            const auto name_crc = static_cast<std::uint32_t>(
                crc32_z(0, reinterpret_cast<const Bytef*>(raw_name.data()), raw_name.size()));
            if (get32(extra, at + 5) != name_crc) return std::nullopt;
            return utf8::lossy(extra.substr(at + 9, length - 5));
        }
        at += 4 + length;
    }
    return std::nullopt;
}

}  // namespace

Result<ZipReader> ZipReader::open(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return Failure{last_os_error_text()};
    if (S_ISDIR(info.st_mode)) return Failure{os_error_text(EISDIR)};
    ZipReader reader(fd, static_cast<std::uint64_t>(info.st_size));
    if (auto failed = reader.read_directory()) return *failed;
    return reader;
}

// The end of central directory record: the last signature in the file's tail with a whole record after
// it. A comment claimed longer than the bytes after it is refused, not passed over for an earlier record:
// readers that differ in which record they take give one archive two contents.
Result<ZipReader::EndRecord> ZipReader::read_end_record() const {
    if (file_size_ < kEndSize) return invalid("Could not find EOCD");
    const std::size_t tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(file_size_, kEndSize + kMaxCommentSize));
    const std::uint64_t tail_start = file_size_ - tail_size;
    auto tail = read_at(fd_, tail_start, tail_size);
    if (!tail.has_value()) return tail.error();
    const std::string& t = tail.value();
    for (std::size_t at = t.size() - kEndSize + 1; at-- > 0;) {
        if (get32(t, at) != kEndSignature) continue;
        if (at + kEndSize + get16(t, at + 20) > t.size())
            return invalid("the end of central directory record claims a comment longer than the rest of the file");
        EndRecord end;
        end.entries = get16(t, at + 10);
        end.directory_size = get32(t, at + 12);
        end.directory_offset = get32(t, at + 16);
        end.position = tail_start + at;
        return end;
    }
    return invalid("Could not find EOCD");
}

// The ZIP64 end record, when a locator stands just before the 32-bit record. Readers look for the record in
// two places: right before the locator (where it stands also when bytes put in front of the archive, as a
// self-extracting stub is, shift the offset the locator gives), and where the locator says, ending at the
// locator as a record with a variable part does. Two records there that disagree would give readers two
// archives: such a file is refused. Otherwise:
// - when the 32-bit record needs ZIP64 values (a field at its largest), the record must be found;
// - when it needs none, a record right before the locator must say what the 32-bit record says (or the
//   file is refused, as one that readers take two ways); one only where the locator says counts when it
//   says the same, and is passed over otherwise (its variable part may be the directory's last comment,
//   which may hold any signature). No signature is searched for: a file name may hold one.
Status ZipReader::read_zip64_end(EndRecord& end) const {
    if (end.position < kZip64LocatorSize) return std::nullopt;
    const std::uint64_t locator_position = end.position - kZip64LocatorSize;
    auto locator = read_at(fd_, locator_position, kZip64LocatorSize);
    if (!locator.has_value()) return locator.error();
    if (locator.value().size() < kZip64LocatorSize || get32(locator.value(), 0) != kZip64LocatorSignature)
        return std::nullopt;
    const bool needed = end.entries == kMax16 || end.directory_size == kMax32 || end.directory_offset == kMax32;
    // The record at `position`, if one is there (ending at the locator when `must_end_at_locator`).
    const auto record_at = [&](std::uint64_t position, bool must_end_at_locator) -> Result<std::optional<EndRecord>> {
        if (position > locator_position || locator_position - position < kZip64EndSize) return std::optional<EndRecord>();
        auto record = read_at(fd_, position, kZip64EndSize);
        if (!record.has_value()) return record.error();
        const std::string& r = record.value();
        if (r.size() < kZip64EndSize || get32(r, 0) != kZip64EndSignature) return std::optional<EndRecord>();
        // The size field counts the record's bytes after its first 12.
        if (must_end_at_locator && get64(r, 4) != locator_position - position - 12) return std::optional<EndRecord>();
        return std::optional<EndRecord>(EndRecord{get64(r, 32), get64(r, 40), get64(r, 48), position});
    };
    const auto same_values = [](const EndRecord& a, const EndRecord& b) {
        return a.entries == b.entries && a.directory_size == b.directory_size && a.directory_offset == b.directory_offset;
    };
    auto right_before = record_at(locator_position - std::min<std::uint64_t>(locator_position, kZip64EndSize), false);
    if (!right_before.has_value()) return right_before.error();
    auto where_it_says = record_at(get64(locator.value(), 8), true);
    if (!where_it_says.has_value()) return where_it_says.error();
    const std::optional<EndRecord>& near = right_before.value();
    const std::optional<EndRecord>& said = where_it_says.value();
    const auto refused = [&] { return invalid("Invalid ZIP64 end of central directory record"); };
    if (near && said && near->position != said->position && !same_values(*near, *said)) return refused();
    if (needed) {
        if (!near && !said) return refused();
        end = near ? *near : *said;
        return std::nullopt;
    }
    if (near) {
        // Readers that take the record right before the locator would read another archive than those
        // that take the 32-bit record.
        if (!same_values(*near, end)) return refused();
        end = *near;
    } else if (said && same_values(*said, end)) {
        end = *said;
    }
    return std::nullopt;
}

Status ZipReader::read_directory() {
    auto found = read_end_record();
    if (!found.has_value()) return found.error();
    EndRecord end = found.value();
    if (auto failed = read_zip64_end(end)) return failed;
    if (end.directory_size > end.position) return invalid("the central directory lies outside the file");
    // Data put in front of the archive (a self-extracting stub) shifts every offset by the same amount.
    const std::uint64_t directory_start = end.position - end.directory_size;
    if (directory_start < end.directory_offset) return invalid("the central directory lies outside the file");
    const std::uint64_t shift = directory_start - end.directory_offset;

    auto directory = read_at(fd_, directory_start, static_cast<std::size_t>(end.directory_size));
    if (!directory.has_value()) return directory.error();
    const std::string& d = directory.value();
    std::size_t at = 0;
    entries_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(end.entries, d.size() / kCentralHeaderSize)));
    for (std::uint64_t i = 0; i < end.entries; ++i) {
        if (at + kCentralHeaderSize > d.size() || get32(d, at) != kCentralHeaderSignature)
            return invalid("Invalid Central Directory header");
        ZipEntryInfo entry;
        entry.flags = get16(d, at + 8);
        entry.method = get16(d, at + 10);
        entry.modified.time = get16(d, at + 12);
        entry.modified.date = get16(d, at + 14);
        entry.crc = get32(d, at + 16);
        entry.compressed = get32(d, at + 20);
        entry.size = get32(d, at + 24);
        const std::size_t name_length = get16(d, at + 28);
        const std::size_t extra_length = get16(d, at + 30);
        const std::size_t comment_length = get16(d, at + 32);
        entry.header_offset = get32(d, at + 42);
        const std::size_t name_at = at + kCentralHeaderSize;
        if (name_at + name_length + extra_length + comment_length > d.size())
            return invalid("Invalid Central Directory header");
        const std::string_view raw_name(d.data() + name_at, name_length);
        const std::string_view extra(d.data() + name_at + name_length, extra_length);
        if (entry.flags & kFlagUtf8) entry.name = utf8::lossy(raw_name);
        else entry.name = unicode_path(extra, raw_name).value_or(cp437::to_utf8(raw_name));
        apply_zip64_extra(extra, entry, true);
        entry.header_offset += shift;
        entries_.push_back(std::move(entry));
        at = name_at + name_length + extra_length + comment_length;
    }
    return std::nullopt;
}

Result<ZipEntryInfo> ZipReader::entry(std::size_t index) const {
    ZipEntryInfo entry = entries_.at(index);
    if (entry.flags & (kFlagEncrypted | kFlagStrongEncryption)) return unsupported("Password required to decrypt file");
    if (entry.method != kMethodStored && entry.method != kMethodDeflate)
        return unsupported("Compression method not supported");
    auto header = read_at(fd_, entry.header_offset, kLocalHeaderSize);
    if (!header.has_value()) return header.error();
    if (header.value().size() < kLocalHeaderSize || get32(header.value(), 0) != kLocalHeaderSignature)
        return invalid("Invalid local file header");
    entry.data_offset = entry.header_offset + kLocalHeaderSize + get16(header.value(), 26) + get16(header.value(), 28);
    if (entry.data_offset > file_size_ || entry.compressed > file_size_ - entry.data_offset)
        return invalid("the entry's data lies outside the file");
    return entry;
}

ZipEntryStream::ZipEntryStream(int fd, const ZipEntryInfo& entry) : fd_(fd), entry_(entry) {
    crc_ = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
    if (entry_.method == kMethodDeflate) inflating_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK;
}

ZipEntryStream::~ZipEntryStream() {
    if (inflating_) inflateEnd(&stream_);
}

Result<std::size_t> ZipEntryStream::read_compressed() {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kInputBuffer, entry_.compressed - consumed_));
    auto bytes = read_at(fd_, entry_.data_offset + consumed_, want);
    if (!bytes.has_value()) return bytes.error();
    consumed_ += bytes.value().size();
    input_ = std::move(bytes.value());
    return input_.size();
}

Status ZipEntryStream::check_end() {
    finished_ = true;
    if (crc_ != entry_.crc) return Failure{"Invalid checksum"};
    return std::nullopt;
}

Result<std::size_t> ZipEntryStream::read(char* buffer, std::size_t capacity) {
    if (finished_) return std::size_t{0};
    if (entry_.method == kMethodStored) {
        if (consumed_ == entry_.compressed) {
            if (auto failed = check_end()) return *failed;
            return std::size_t{0};
        }
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, entry_.compressed - consumed_));
        auto bytes = read_at(fd_, entry_.data_offset + consumed_, want);
        if (!bytes.has_value()) return bytes.error();
        if (bytes.value().empty()) return Failure{"unexpected end of file"};
        if (auto failed = count_output(bytes.value().size())) return *failed;
        consumed_ += bytes.value().size();
        std::copy(bytes.value().begin(), bytes.value().end(), buffer);
        crc_ = static_cast<std::uint32_t>(crc32_z(crc_, reinterpret_cast<const Bytef*>(buffer), bytes.value().size()));
        return bytes.value().size();
    }
    if (!inflating_) return Failure{"out of memory"};
    auto inflated = inflate_step(stream_, buffer, capacity, [this]() -> Result<bool> {
        if (consumed_ == entry_.compressed) return false;
        auto got = read_compressed();
        if (!got.has_value()) return got.error();
        if (got.value() == 0) return Failure{"incomplete deflate stream"};
        stream_.next_in = reinterpret_cast<Bytef*>(input_.data());
        stream_.avail_in = static_cast<uInt>(input_.size());
        return true;
    });
    if (!inflated.has_value()) return inflated.error();
    const std::size_t produced = inflated.value().produced;
    if (auto failed = count_output(produced)) return *failed;
    crc_ = static_cast<std::uint32_t>(crc32_z(crc_, reinterpret_cast<const Bytef*>(buffer), produced));
    if (inflated.value().ended)
        if (auto failed = check_end()) return *failed;
    return produced;
}

Status ZipEntryStream::count_output(std::size_t produced) {
    produced_ += produced;
    // Output past the declared size is damage (or a bomb): it is never handed out.
    if (produced_ > entry_.size)
        return invalid("the entry \"" + entry_.name + "\" holds more data than its declared size");
    return std::nullopt;
}

Status check_entries_apart(std::vector<ZipEntryInfo> entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const ZipEntryInfo& a, const ZipEntryInfo& b) { return a.header_offset < b.header_offset; });
    for (std::size_t i = 1; i < entries.size(); ++i) {
        const ZipEntryInfo& before = entries[i - 1];
        // Several entries over the same bytes multiply what a small archive writes.
        if (entries[i].header_offset < before.data_offset + before.compressed)
            return invalid("the entries \"" + before.name + "\" and \"" + entries[i].name + "\" overlap");
    }
    return std::nullopt;
}

}  // namespace tamrik
