/*
 * Calls zlib's inflate until it yields bytes, ends the stream or fails, asking refill for input
 * only when none is left.
 */
#include "support/archive/inflate_step.hpp"

#include <algorithm>
#include <limits>

namespace tamrik {

Result<Inflated> inflate_step(z_stream& stream, char* buffer, std::size_t capacity, const std::function<Result<bool>()>& refill) {
    constexpr std::size_t kMaxChunk = std::numeric_limits<uInt>::max();
    for (;;) {
        bool input_left = stream.avail_in > 0;
        if (!input_left) {
            auto more = refill();
            if (!more.has_value()) return more.error();
            input_left = more.value();
        }
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        // A capacity beyond uInt is cut to its maximum; further calls deliver the rest.
        stream.avail_out = static_cast<uInt>(std::min(capacity, kMaxChunk));
        const std::size_t room = stream.avail_out;
        const int rc = inflate(&stream, Z_NO_FLUSH);
        const std::size_t produced = room - stream.avail_out;
        // Tested before produced, since one call can both yield bytes and end the stream.
        if (rc == Z_STREAM_END) return Inflated{produced, true};
        if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT) return Failure{"corrupt deflate stream"};
        if (rc == Z_MEM_ERROR) return Failure{"out of memory"};
        if (produced > 0) return Inflated{produced, false};
        // No output while input was there, as after a block header alone, means another round;
        // without input the stream is cut short.
        if (!input_left) return Failure{"incomplete deflate stream"};
    }
}

}  // namespace tamrik
