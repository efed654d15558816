// Which bytes of an entry a Range header asks for: one range of bytes, in the forms "bytes=A-B",
// "bytes=A-" and "bytes=-N".
#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

namespace tamrik::byte_range {

// The whole entry, as when no Range was sent: several ranges, another unit or a header that does not
// parse are served whole, as a server may.
struct Whole {};
// Bytes first to last, both included, both within the entry.
struct Slice {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};
// A range that starts at or past the end (or asks for no bytes): answered 416.
struct Unsatisfiable {};

using Selection = std::variant<Whole, Slice, Unsatisfiable>;

Selection select(std::string_view range_header, std::uint64_t size);

}  // namespace tamrik::byte_range
