// A pipe whose two ends are close-on-exec, so that no child inherits them unless it is given one.
#pragma once

#include "support/expected.hpp"
#include "support/io/unique_fd.hpp"

namespace tamrik {

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

// Fails with the system's text.
Result<Pipe> make_pipe();

}  // namespace tamrik
