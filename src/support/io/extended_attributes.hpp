// A file's extended attributes (its ACLs and security labels among them), read whole: names with values.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace tamrik {

using ExtendedAttributes = std::map<std::string, std::string>;

// None when they cannot be read; none at all where the file system has none.
std::optional<ExtendedAttributes> extended_attributes(const std::string& path);
std::optional<ExtendedAttributes> extended_attributes(int fd);

}  // namespace tamrik
