// Unpacking a verified bundle payload: a gzip stream of a tar archive (ustar, with PAX path records and
// GNU long names) whose regular files become the asset map.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "core/bundle_error.hpp"

namespace tamrik::bundle_archive {

// Normalised entry path to the entry's bytes.
using AssetMap = std::unordered_map<std::string, std::string>;

// Every regular file of the archive, a later entry replacing an earlier one of the same key. A fault is
// DecompressFailed with "tar entry: ...", "read entry {p}: ..." and so on.
std::variant<AssetMap, BundleError> unpack_payload(std::string_view payload);

// The key of an entry: UTF-8 with U+FFFD for invalid bytes, "\" made "/", every leading "./" removed.
std::string normalise_entry_path(std::string_view raw);

}  // namespace tamrik::bundle_archive
