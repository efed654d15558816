// Deflate streams made with zlib itself, for tests that feed compressed bytes to a reader.
#pragma once

#include <zlib.h>

#include <string>
#include <string_view>

namespace tamrik::testing {

// `window_bits` picks the framing as zlib does: -15 raw deflate, 15 a zlib stream, 15 + 16 a gzip member.
inline std::string zlib_deflate(std::string_view data, int window_bits, int strategy = Z_DEFAULT_STRATEGY,
                                int level = 9) {
    z_stream stream{};
    deflateInit2(&stream, level, Z_DEFLATED, window_bits, 8, strategy);
    std::string out(deflateBound(&stream, data.size()) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

}  // namespace tamrik::testing
