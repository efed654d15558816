/*
 * Reads the attributes of a path or an open file through one template, which takes the list and
 * get system calls as callables. The names arrive as one block separated by NULs; each is cut out
 * and its value fetched by a size query and then a read. A failure on a single value gives up the
 * whole result, so a map is never returned with an attribute silently left out.
 */
#include "support/io/extended_attributes.hpp"

#include <sys/types.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstddef>
#include <utility>

namespace tamrik {
namespace {

// The list may grow between its sizing and its reading: read again a few times.
constexpr int kReadAttempts = 4;

template <typename List, typename Get>
std::optional<ExtendedAttributes> read_all(List&& list, Get&& get) {
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        const ssize_t size = list(nullptr, 0);
        if (size < 0) return errno == ENOTSUP ? std::optional(ExtendedAttributes{}) : std::nullopt;
        std::string names(static_cast<std::size_t>(size), '\0');
        const ssize_t got = list(names.data(), names.size());
        if (got < 0 && errno == ERANGE) continue;
        if (got < 0) return std::nullopt;
        // The list may have shrunk since it was sized; the zeros left over would otherwise be
        // taken for empty names.
        names.resize(static_cast<std::size_t>(got));
        ExtendedAttributes all;
        for (std::size_t start = 0; start < names.size();) {
            const std::size_t end = names.find('\0', start);
            std::string name = names.substr(start, end - start);
            // For "user.a" and "user.b", each ended by a NUL, start goes from 0 to 7 to 14, the
            // block's size, which ends the loop.
            start = end == std::string::npos ? names.size() : end + 1;
            const ssize_t value_size = get(name.c_str(), nullptr, 0);
            if (value_size < 0) return std::nullopt;
            std::string value(static_cast<std::size_t>(value_size), '\0');
            const ssize_t value_got = get(name.c_str(), value.data(), value.size());
            if (value_got < 0) return std::nullopt;
            value.resize(static_cast<std::size_t>(value_got));
            all.emplace(std::move(name), std::move(value));
        }
        return all;
    }
    return std::nullopt;
}

}  // namespace

// These calls follow links, so a path that is a link gives its target's attributes.
std::optional<ExtendedAttributes> extended_attributes(const std::string& path) {
    return read_all([&](char* names, std::size_t size) { return ::listxattr(path.c_str(), names, size); },
                    [&](const char* name, void* value, std::size_t size) {
                        return ::getxattr(path.c_str(), name, value, size);
                    });
}

std::optional<ExtendedAttributes> extended_attributes(int fd) {
    return read_all([&](char* names, std::size_t size) { return ::flistxattr(fd, names, size); },
                    [&](const char* name, void* value, std::size_t size) { return ::fgetxattr(fd, name, value, size); });
}

}  // namespace tamrik
