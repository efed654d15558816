// A file that the caller creates itself: never an existing file, never through a link, readable by its
// owner only. When the wanted name is taken, the next free name "{base}-{k}{extension}" is used instead.
#pragma once

#include <string>
#include <string_view>

#include "support/expected.hpp"

namespace tamrik {

// Creates "{base}{extension}" (or the first free "{base}-{k}{extension}", k from 2) with mode 0600 and
// writes the content; a failed write removes the file again. Gives the path used.
Result<std::string> write_new_file(const std::string& base, std::string_view extension, std::string_view content);

}  // namespace tamrik
