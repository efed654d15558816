// The one inflate loop of the readers of deflate streams (a gzip member, a ZIP entry): zlib is fed until
// some output comes or the stream ends, and called once more after the input has ended, since it may still
// hold output for the bytes it took.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <functional>

#include "support/expected.hpp"

namespace tamrik {

struct Inflated {
    std::size_t produced = 0;  // bytes written to the buffer
    bool ended = false;        // the deflate stream's last block has been read
};

// Inflates into `buffer` with the input `stream` points at. Once zlib has taken all of it, `refill` points
// `stream.next_in` and `avail_in` at more and answers true, or false at the end of the input. Output comes
// in at most `capacity` bytes; nothing more at the end of the input is "incomplete deflate stream".
Result<Inflated> inflate_step(z_stream& stream, char* buffer, std::size_t capacity, const std::function<Result<bool>()>& refill);

}  // namespace tamrik
