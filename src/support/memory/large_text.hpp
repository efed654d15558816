// Room for texts that grow to many megabytes (a whole query result written as JSON).
#pragma once

#include <cstddef>
#include <string>

namespace tamrik::large_text {

// Makes room for at least `more` further bytes. Small texts grow as std::string does; past 256 KiB the
// text moves once into 16 MiB (then grows four-fold) of memory advised for transparent huge pages, so
// that writing a large answer costs few copies and few page faults. Untouched room costs address space
// only.
void make_room(std::string& text, std::size_t more);

}  // namespace tamrik::large_text
