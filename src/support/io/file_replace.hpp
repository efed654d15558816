// The write of a whole file that never leaves it half-written: the bytes go to the file's side file
// ("<file>.part", see PartFile), which replaces the file once complete and on the disk. An exit, a crash
// or a full disk during the write leaves the old content whole (and the exit removes the side file).
//
// What the file is beyond its content stays: the replacement gets the old file's permission bits, and a
// link is followed, so that the file it names is replaced and the link stays a link. Where a replace
// would change more than that, the file is written in place as before (truncated, then written): a file
// with more than one name (its other names would keep the old content), a file of another owner or group
// (the new one would be ours), a file whose folder takes no new file, or whose side file cannot be made
// now (another call is writing one, a folder has its name).
#pragma once

#include <string>
#include <string_view>

#include "support/expected.hpp"

namespace tamrik {

// Creates (mode 0666 before the umask) or replaces the file with the bytes.
Status replace_file(const std::string& path, std::string_view bytes);

}  // namespace tamrik
