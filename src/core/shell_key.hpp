// Which verifying key a shell executable trusts, read from its file: the producer checks a signing key
// against it before packing and a packed bundle against it when verifying, so that its answers are the
// shell's own.
#pragma once

#include <cstdint>
#include <string>

#include "support/expected.hpp"

namespace tamrik::shell_key {

// The key text (44 Base64 characters and a line feed) held in the key section (bundle_format::kKeySection)
// of the 64-bit little-endian ELF executable that fills the first `image_size` bytes of the open file;
// nothing past them is read. Failure: why no key can be read there.
Result<std::string> read(int fd, std::uint64_t image_size);

}  // namespace tamrik::shell_key
