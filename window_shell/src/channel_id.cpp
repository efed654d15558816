#include <charconv>
#include <cstring>

#include "window_shell/invoke.hpp"

namespace window_shell {

std::optional<std::uint64_t> parse_channel_id(const std::string& value) {
    const std::size_t prefix_length = std::strlen(kChannelPrefix);
    if (value.size() <= prefix_length || value.compare(0, prefix_length, kChannelPrefix) != 0) return std::nullopt;
    const char* first = value.data() + prefix_length;
    const char* last = value.data() + value.size();
    // from_chars would accept neither a sign nor blanks, but check digits explicitly so the rule is plain.
    for (const char* p = first; p != last; ++p) {
        if (*p < '0' || *p > '9') return std::nullopt;
    }
    std::uint64_t id = 0;
    const auto [end, error] = std::from_chars(first, last, id);
    if (error != std::errc() || end != last) return std::nullopt;
    return id;
}

}  // namespace window_shell
