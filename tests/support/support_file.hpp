// The helper scripts beside the test support code (oracles, fixture writers, stand-in servers).
#pragma once

#include <string>
#include <string_view>

namespace tamrik::testing {

// The path of the file `name` in tests/support of the source tree this build was made from. Only the
// source file defining it holds that path, so that every other test object is the same whichever clone
// compiles it (and a compiler cache shares it between clones).
std::string support_file(std::string_view name);

}  // namespace tamrik::testing
