// ASCII-only case handling for names that are compared without regard to case (file extensions, format
// names): only A-Z and a-z are folded, so no locale or Unicode rule can change what matches.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tamrik::ascii {

constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower(c);
    return out;
}

constexpr bool equal_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// A table of names, looked up without regard to ASCII case.
template <typename T>
struct Named {
    std::string_view name;
    T value;
};

template <typename T, std::size_t N>
std::optional<T> find_nocase(const std::array<Named<T>, N>& table, std::string_view name) {
    for (const auto& entry : table)
        if (equal_nocase(entry.name, name)) return entry.value;
    return std::nullopt;
}

}  // namespace tamrik::ascii
