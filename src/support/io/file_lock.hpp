// An advisory lock (flock) on an open file, taken within a time limit: a holder that never lets go
// (a stopped or hung process) makes a waiter give up instead of waiting for ever.
#pragma once

#include <chrono>
#include <string>

#include "support/expected.hpp"

namespace tamrik {

// Takes the exclusive lock on `fd`, trying again until `deadline`; false when another holder kept it
// until then (a deadline already past tries once). The system's text when the lock cannot be had at all.
Result<bool> lock_exclusive_before(int fd, std::chrono::steady_clock::time_point deadline);

// "1 second", "0.4 seconds", "60 seconds": a wait limit as the texts name it.
std::string wait_limit_text(std::chrono::milliseconds limit);

}  // namespace tamrik
