// The write of a whole file that never leaves it half-written: the bytes go to a side file of its own
// beside the file (see PartFile::create_beside), which replaces the file once complete and on the disk.
// An exit, a crash or a full disk during the write leaves the old content whole (and the exit removes the
// side file); two writes of one file each replace it whole, the one that ends last winning.
//
// What the file is beyond its content stays: the replacement gets the old file's permission bits, owner
// and group, and a link is followed link by link, so that the file it names is replaced (or, for a
// dangling link, created) and the link stays a link; a loop of links fails. Where a replace would change
// more than that, the file is written in place (truncated, then written): a file with more than one name
// (its other names would keep the old content), a file whose owner or group the new one cannot be given,
// a file with extended attributes (an ACL, a label) the new one would not have exactly, or a file whose
// folder takes no new file. A write in place is known to the exit, which waits for it and lets none begin
// once it has begun. Any other failure to make the side file fails the write, with the old file whole.
#pragma once

#include <string>
#include <string_view>

#include "support/expected.hpp"

namespace tamrik {

// Creates (mode 0666 before the umask) or replaces the file with the bytes.
Status replace_file(const std::string& path, std::string_view bytes);

}  // namespace tamrik
