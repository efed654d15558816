// A hash of texts keyed per process, for every table filled with names or keys that come from outside
// (column titles, JSON keys, archive entry names, relationship ids). std::hash has a fixed seed, so names
// that share a bucket can be computed offline and make every insertion walk all the earlier ones; with a
// key drawn from the kernel's random source at start no file can know which names collide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace tamrik::text {

// SipHash-1-3 of the bytes under this process's key.
std::uint64_t keyed_hash(std::string_view bytes);

// The hasher of unordered containers of texts; transparent, so a string_view finds a std::string key.
struct KeyedHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view bytes) const noexcept { return static_cast<std::size_t>(keyed_hash(bytes)); }
};

template <class Value>
using KeyedMap = std::unordered_map<std::string, Value, KeyedHash, std::equal_to<>>;
using KeyedSet = std::unordered_set<std::string, KeyedHash, std::equal_to<>>;

}  // namespace tamrik::text
