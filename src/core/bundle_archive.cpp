/*
 * Unpacks a gzip-compressed tar archive held in memory into a map from file path to content.
 * TarWalk reads one forward stream of 512-byte blocks, so each entry's data and padding must be
 * consumed exactly before the next header can be read. Long-name and PAX entries only leave values
 * behind, which the next entry of another type uses and clears. A failed read or a malformed
 * header ends the walk with a BundleError, and the files gathered so far are dropped.
 */
#include "core/bundle_archive.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

#include "support/archive/gzip_reader.hpp"
#include "support/text/utf8.hpp"

namespace tamrik::bundle_archive {
namespace {

constexpr std::size_t kBlock = 512;
using Block = std::array<char, kBlock>;

// ustar header fields: offset and length.
struct Field {
    std::size_t offset, length;
};
constexpr Field kName{0, 100};
constexpr Field kSize{124, 12};
constexpr Field kChecksum{148, 8};
constexpr std::size_t kTypeFlag = 156;
// Spans the six magic bytes and the two version bytes after them, so one comparison tests both.
constexpr Field kMagic{257, 8};
constexpr Field kPrefix{345, 155};

BundleError decompress_failed(std::string detail) { return {BundleError::Kind::DecompressFailed, std::move(detail)}; }

// The result points into the block and must not outlive it.
std::string_view field(const Block& block, Field f) { return {block.data() + f.offset, f.length}; }

// A field filled to its last byte has no zero; find then gives npos and the minimum keeps the full
// width.
std::string_view up_to_zero(std::string_view bytes) { return bytes.substr(0, std::min(bytes.find('\0'), bytes.size())); }

// Octal digits between optional spaces and zero bytes, or GNU base-256 when the top bit is set.
std::optional<std::uint64_t> numeric(std::string_view bytes) {
    if (!bytes.empty() && (static_cast<unsigned char>(bytes[0]) & 0x80)) {
        std::uint64_t value = static_cast<unsigned char>(bytes[0]) & 0x7F;
        for (std::size_t i = 1; i < bytes.size(); ++i) {
            // Another shift by eight bits would push set bits off the top, so the number is
            // refused instead of wrapping.
            if (value > (UINT64_MAX >> 8)) return std::nullopt;
            value = (value << 8) | static_cast<unsigned char>(bytes[i]);
        }
        return value;
    }
    std::size_t begin = 0, end = bytes.size();
    while (begin < end && (bytes[begin] == ' ' || bytes[begin] == '\0')) ++begin;
    while (end > begin && (bytes[end - 1] == ' ' || bytes[end - 1] == '\0')) --end;
    // A blank field reads as zero, not as an error.
    if (begin == end) return 0;
    std::uint64_t value = 0;
    auto r = std::from_chars(bytes.data() + begin, bytes.data() + end, value, 8);
    // Parsing stops at the first character that is not an octal digit, so the end must be reached:
    // "00000001750" gives 1000, while "19" is refused.
    if (r.ec != std::errc() || r.ptr != bytes.data() + end) return std::nullopt;
    return value;
}

bool checksum_matches(const Block& block) {
    auto stored = numeric(field(block, kChecksum));
    if (!stored) return false;
    std::uint64_t unsigned_sum = 0;
    std::int64_t signed_sum = 0;
    for (std::size_t i = 0; i < kBlock; ++i) {
        // The sum is defined with the checksum field itself taken as eight spaces, since its value
        // is not known while summing.
        const bool in_field = i >= kChecksum.offset && i < kChecksum.offset + kChecksum.length;
        const char c = in_field ? ' ' : block[i];
        unsigned_sum += static_cast<unsigned char>(c);
        signed_sum += static_cast<signed char>(c);
    }
    // Some old writers summed signed bytes.
    return *stored == unsigned_sum || static_cast<std::int64_t>(*stored) == signed_sum;
}

// Rounds up to whole blocks: 1000 becomes 1024, while 0 and 512 stay as they are.
std::uint64_t padded(std::uint64_t size) { return (size + kBlock - 1) / kBlock * kBlock; }

// The "path" and "size" of a PAX extended header: records "LEN key=value\n", LEN counting the whole record.
struct PaxValues {
    std::optional<std::string> path;
    std::optional<std::uint64_t> size;
};

std::optional<PaxValues> parse_pax(std::string_view data, std::string* error) {
    PaxValues values;
    while (!data.empty()) {
        const auto space = data.find(' ');
        std::size_t length = 0;
        auto r = std::from_chars(data.data(), data.data() + std::min(space, data.size()), length);
        // The order matters: a missing space is ruled out before it is used as an offset, and the
        // length is bounded before the last byte is read. A length above space + 1 also keeps the
        // subtraction below from going under zero.
        if (space == std::string_view::npos || r.ec != std::errc() || r.ptr != data.data() + space ||
            length <= space + 1 || length > data.size() || data[length - 1] != '\n') {
            *error = "malformed pax extension record";
            return std::nullopt;
        }
        // For "13 path=a.js\n" the space is at 2, so the record is the 9 characters from offset 3,
        // "path=a.js", without the newline.
        const std::string_view record = data.substr(space + 1, length - space - 2);
        // Only the first "=" separates, so a value may contain more of them.
        const auto equals = record.find('=');
        if (equals == std::string_view::npos) {
            *error = "malformed pax extension record";
            return std::nullopt;
        }
        const auto key = record.substr(0, equals);
        const auto value = record.substr(equals + 1);
        // Keys other than these two are ignored, and a repeated key takes its last value.
        if (key == "path") values.path = std::string(value);
        if (key == "size") {
            std::uint64_t size = 0;
            auto s = std::from_chars(value.data(), value.data() + value.size(), size);
            if (s.ec != std::errc() || s.ptr != value.data() + value.size()) {
                *error = "invalid size in pax extension";
                return std::nullopt;
            }
            values.size = size;
        }
        data.remove_prefix(length);
    }
    return values;
}

class TarWalk {
public:
    explicit TarWalk(std::string_view payload) : gzip_(payload) {}

    std::variant<AssetMap, BundleError> run() {
        AssetMap assets;
        // These two live outside the loop because one entry sets them and a later one uses them.
        std::optional<std::string> gnu_name;
        PaxValues pax;
        while (true) {
            Block header;
            std::string error;
            auto got = gzip_.read_full(header.data(), kBlock, &error);
            if (!got) return decompress_failed("tar entry: " + error);
            // A stream that ends exactly between entries is a complete archive even without
            // closing zero blocks; an end inside a header is an error.
            if (*got == 0) break;
            if (*got < kBlock) return decompress_failed("tar entry: failed to read entire block");
            // Must come before the checksum test: a zero block stores 0, but its sum is 256 from
            // the eight assumed spaces, so the end mark would be taken for damage.
            if (std::all_of(header.begin(), header.end(), [](char c) { return c == '\0'; })) break;
            if (!checksum_matches(header)) return decompress_failed("tar entry: archive header checksum mismatch");
            auto header_size = numeric(field(header, kSize));
            if (!header_size) return decompress_failed("tar entry: invalid size field in the entry header");
            const char type = header[kTypeFlag];

            if (type == 'L' || type == 'x') {
                std::string data;
                // An extension entry is measured by its own header; a pending PAX size applies to
                // the entry that follows.
                if (!read_data(*header_size, data, &error) || !skip(padded(*header_size) - *header_size, &error))
                    return decompress_failed("tar entry: " + error);
                if (type == 'L') {
                    if (!data.empty() && data.back() == '\0') data.pop_back();
                    gnu_name = std::move(data);
                } else {
                    auto values = parse_pax(data, &error);
                    if (!values) return decompress_failed("tar entry: " + error);
                    // Only values that are present overwrite, so several PAX headers before one
                    // entry add up.
                    if (values->path) pax.path = std::move(values->path);
                    if (values->size) pax.size = values->size;
                }
                continue;
            }

            // The PAX size wins because eleven octal digits in the header end just below 8 GiB. It
            // also governs how much of a skipped entry is passed over.
            const std::uint64_t size = pax.size.value_or(*header_size);
            const bool regular = type == '0' || type == '\0';
            std::string path;
            if (regular) path = normalise_entry_path(entry_path(header, gnu_name, pax.path));
            // Cleared for skipped entries too, after the path and size have been taken; otherwise
            // a directory's long name would be given to the next file.
            gnu_name.reset();
            pax = {};
            // A regular entry named "./" normalises to nothing and is passed over like a directory
            // or link.
            if (!regular || path.empty()) {
                if (!skip(padded(size), &error)) return decompress_failed("tar entry: " + error);
                continue;
            }
            std::string data;
            if (!read_data(size, data, &error)) return decompress_failed("read entry " + path + ": " + error);
            if (!skip(padded(size) - size, &error)) return decompress_failed("tar entry: " + error);
            // When a path occurs twice, the later entry replaces the earlier one.
            assets.insert_or_assign(std::move(path), std::move(data));
        }
        return assets;
    }

private:
    static std::string entry_path(const Block& header, const std::optional<std::string>& gnu_name,
                                  const std::optional<std::string>& pax_path) {
        // A GNU long name comes before a PAX path, and both come before the header's own name,
        // which has room for only 100 bytes.
        if (gnu_name) return *gnu_name;
        if (pax_path) return *pax_path;
        const std::string_view name = up_to_zero(field(header, kName));
        // POSIX ustar only: the GNU header keeps other fields where the prefix would be.
        if (field(header, kMagic) == std::string_view("ustar\0" "00", 8)) {
            // Prefix "assets" and name "main.js" give "assets/main.js".
            const std::string_view prefix = up_to_zero(field(header, kPrefix));
            if (!prefix.empty()) return std::string(prefix) + "/" + std::string(name);
        }
        return std::string(name);
    }

    // The whole data of an entry; grown as it arrives, so a damaged size cannot demand memory up front.
    bool read_data(std::uint64_t size, std::string& out, std::string* error) {
        constexpr std::uint64_t kStep = 1 << 20;
        while (out.size() < size) {
            const std::size_t have = out.size();
            // Each step asks for at least 1 MiB and otherwise doubles what has arrived: a 5 MiB
            // entry grows to 1, 2, 4 and then 5 MiB.
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size - have, std::max<std::uint64_t>(kStep, have)));
            out.resize(have + want);
            auto got = gzip_.read_full(out.data() + have, want, error);
            if (!got) return false;
            if (*got < want) {
                *error = "unexpected end of archive";
                return false;
            }
        }
        return true;
    }

    bool skip(std::uint64_t size, std::string* error) {
        // Skipped data is still read through the gzip stream, into a buffer that each round
        // overwrites.
        std::array<char, 16 * 1024> sink;
        while (size > 0) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, sink.size()));
            auto got = gzip_.read_full(sink.data(), want, error);
            if (!got) return false;
            if (*got < want) {
                *error = "unexpected end of archive";
                return false;
            }
            size -= want;
        }
        return true;
    }

    GzipReader gzip_;
};

}  // namespace

std::string normalise_entry_path(std::string_view raw) {
    std::string path = utf8::lossy(raw);
    // Done before the "./" prefixes are dropped, so ".\js\a.js" also becomes "js/a.js".
    std::replace(path.begin(), path.end(), '\\', '/');
    std::size_t start = 0;
    while (path.compare(start, 2, "./") == 0) start += 2;
    return path.substr(start);
}

std::variant<AssetMap, BundleError> unpack_payload(std::string_view payload) { return TarWalk(payload).run(); }

}  // namespace tamrik::bundle_archive
