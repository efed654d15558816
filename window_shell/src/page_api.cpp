/*
 * Hands out the texts of the embedded page API and plugin page files as two fixed-length lists,
 * each built on first use and then shared by all callers.
 */
#include "window_shell/page_api.hpp"

#include <array>
#include <cstddef>

#include "window_shell/embedded_data.hpp"

namespace window_shell {

namespace generated {
std::span<const embedded::File> page_api_files();
std::span<const embedded::File> plugin_page_files();
}  // namespace generated

namespace {

template <std::size_t N>
std::array<std::string_view, N> texts_of(std::span<const embedded::File> files) {
    std::array<std::string_view, N> texts{};
    // With fewer than N files the last views stay empty; files beyond N are left out.
    for (std::size_t i = 0; i < N && i < files.size(); ++i) texts[i] = files[i].text();
    return texts;
}

}  // namespace

std::span<const std::string_view> page_api_scripts() {
    static const auto scripts = texts_of<6>(generated::page_api_files());
    return scripts;
}

std::span<const std::string_view> plugin_page_scripts() {
    static const auto scripts = texts_of<3>(generated::plugin_page_files());
    return scripts;
}

}  // namespace window_shell
