#include "desktop/clipboard_service.hpp"

#include <fmt/format.h>

#include "core/logging.hpp"
#include "support/text/utf8.hpp"
#include "window_shell/plugins.hpp"

namespace tamrik::clipboard_service {
namespace {

auto logger() { return logging::target("clipboard_service"); }

std::shared_ptr<window_shell::ClipboardPlugin> plugin_of(const AppPtr& app) {
    return app ? app->state<window_shell::ClipboardPlugin>() : nullptr;
}

// Unicode scalar values of valid UTF-8 text: every byte that does not continue a sequence.
std::size_t char_count(const std::string& text) {
    std::size_t count = 0;
    for (const unsigned char byte : text) count += (byte & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

}  // namespace

ApiResponse clipboard_read_text(AppPtr app) {
    logger()->info("Reading text from clipboard");
    const auto plugin = plugin_of(app);
    std::optional<std::string> text = plugin ? plugin->read_text(*app) : std::nullopt;
    return ApiResponse::success_with(text.value_or(std::string()));
}

ApiResponse clipboard_write_text(AppPtr app, const std::string& text) {
    logger()->info("Writing {} chars to clipboard", char_count(text));
    // The desktop hands clipboard text to other programs as C strings, which end at the first NUL: the
    // text would be read back cut short.
    if (text.find('\0') != std::string::npos)
        return ApiResponse::failure(
            "Error writing to clipboard: the text holds a NUL character, which the desktop's clipboard cannot carry");
    const auto plugin = plugin_of(app);
    if (!plugin) return ApiResponse::failure("Error writing to clipboard: there is no access to the desktop's clipboard");
    if (const auto failure = plugin->write_text(*app, text))
        return ApiResponse::failure(fmt::format("Error writing to clipboard: {}", *failure));
    return ApiResponse::success_unit();
}

}  // namespace tamrik::clipboard_service
