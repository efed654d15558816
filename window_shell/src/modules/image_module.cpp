// Images held by resource id: from RGBA pixels, from encoded bytes or a file; their pixels and size.
// Also releases resources by id, and turns the image arguments of other modules into pixels.
#include "../app_impl.hpp"
#include "module_call.hpp"
#include "window_shell/image_decode.hpp"

namespace window_shell::modules {

// The type is stored beside the value because it can't be read back from a pointer to void. The
// shared_ptr still runs the deleter it was created with, so the teardown is that of the real type.
std::uint32_t ResourceTable::add_erased(std::type_index type, std::shared_ptr<const void> value) {
    const std::lock_guard lock(mutex_);
    const std::uint32_t rid = next_++;
    entries_.emplace(rid, Entry{type, std::move(value)});
    return rid;
}

// False for an id that isn't in the table, so a second close of the same id fails. Anyone else who
// holds the value keeps it alive.
bool ResourceTable::close(std::uint32_t rid) {
    std::shared_ptr<const void> last;  // released after the lock: a tray icon's teardown calls the bus
    const std::lock_guard lock(mutex_);
    const auto it = entries_.find(rid);
    if (it == entries_.end()) return false;
    // Moved out first so that the erase doesn't destroy the value under the lock. `last` is
    // declared before the guard and locals die in reverse order, so the mutex is free by then.
    last = std::move(it->second.value);
    entries_.erase(it);
    return true;
}

namespace {

// The decoded image, or the error text naming what could not be decoded.
using Decoded = std::pair<std::shared_ptr<const ImageResource>, std::string>;

// Sets either the image or the text. With "bytes" and an empty error the text is "could not decode
// the image bytes: unknown format".
Decoded decoded(std::optional<Icon> image, const std::string& error, const std::string& what) {
    if (!image)
        return {nullptr, "could not decode the image " + what + ": " + (error.empty() ? "unknown format" : error)};
    return {std::make_shared<const ImageResource>(ImageResource{image->width, image->height, std::move(image->rgba)}), {}};
}

Decoded decode_bytes(const std::vector<std::uint8_t>& bytes) {
    std::string error;
    auto image = decode_image(bytes, &error);
    return decoded(std::move(image), error, "bytes");
}

Decoded decode_file(const std::string& path) {
    std::string error;
    auto image = decode_image_file(path, &error);
    return decoded(std::move(image), error, path);
}

// An empty list is valid and gives no bytes. One bad element, such as 256, -1 or 1.5, refuses the
// whole list.
std::optional<std::vector<std::uint8_t>> bytes_of(const Json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    for (const auto& b : value) {
        if (!b.is_number_unsigned() || b.get<unsigned>() > 255) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(b.get<unsigned>()));
    }
    return bytes;
}

// A missing argument and a malformed one both fall through to the same rejection.
std::optional<std::vector<std::uint8_t>> bytes_arg(const ModuleCall& m, const char* key) {
    const auto it = m.args.find(key);
    if (it != m.args.end())
        if (auto bytes = bytes_of(*it)) return bytes;
    m.reject("invalid args `" + std::string(key) + "` for command `" + m.command + "`: expected a list of bytes");
    return std::nullopt;
}

// Answers the call in both cases, so the caller must not answer it again.
void answer_image(const ModuleCall& m, const Decoded& image) {
    if (!image.first) m.reject(image.second);
    else m.resolve(m.app.resources().add(image.first));
}

}  // namespace

std::optional<std::uint32_t> ModuleCall::rid_arg(const char* key) const {
    const auto it = args.find(key);
    if (it != args.end() && it->is_number_unsigned()) return it->get<std::uint32_t>();
    reject("invalid args `" + std::string(key) + "` for command `" + command + "`: expected a resource id");
    return std::nullopt;
}

// The JSON type picks the source: an unsigned number is a resource id, a string a file path, a
// list the bytes of an encoded image. Raw RGBA pixels therefore have to become a resource first.
// On null the call has already been rejected.
std::shared_ptr<const ImageResource> ModuleCall::image_value(const Json& value) const {
    Decoded image;
    if (value.is_number_unsigned()) {
        const auto rid = value.get<std::uint32_t>();
        image.first = app.resources().image(rid);
        if (!image.first) image.second = "resource id " + std::to_string(rid) + " is invalid";
    } else if (value.is_string()) {
        image = decode_file(value.get<std::string>());
    } else if (const auto bytes = bytes_of(value)) {
        image = decode_bytes(*bytes);
    } else {
        image.second = "invalid args for command `" + command + "`: an image is a resource id, a path or bytes";
    }
    if (!image.first) reject(image.second);
    return image.first;
}

bool image_module(ModuleCall& m) {
    const std::string& c = m.command;
    if (c == "new") {
        const auto rgba = bytes_arg(m, "rgba");
        if (!rgba) return true;
        const auto width = m.args.value("width", 0u), height = m.args.value("height", 0u);
        // 2 x 3 pixels need exactly 24 bytes. The product starts in size_t because 65536 x 65536
        // in a 32-bit unsigned int would wrap to 0.
        if (width == 0 || height == 0 || rgba->size() != std::size_t(width) * height * 4) {
            m.reject("the RGBA data does not hold width x height x 4 bytes");
            return true;
        }
        m.resolve(m.app.resources().add(
            std::make_shared<const ImageResource>(ImageResource{int(width), int(height), std::move(*rgba)})));
    } else if (c == "from_bytes") {
        const auto bytes = bytes_arg(m, "bytes");
        if (bytes) answer_image(m, decode_bytes(*bytes));
    } else if (c == "from_path") {
        const auto path = m.text_arg("path");
        if (path) answer_image(m, decode_file(*path));
    } else if (c == "rgba" || c == "size") {
        const auto rid = m.rid_arg();
        if (!rid) return true;
        // The shared_ptr keeps the pixels alive while the answer is built, even if the id is
        // closed meanwhile.
        const auto image = m.app.resources().image(*rid);
        if (!image) m.reject("resource id " + std::to_string(*rid) + " is invalid");
        else if (c == "rgba") m.resolve(image->rgba);
        else m.resolve(Json{{"width", image->width}, {"height", image->height}});
    } else {
        return false;
    }
    return true;
}

// Closes an id whatever the type behind it; menu nodes live in the same table as images.
bool resources_module(ModuleCall& m) {
    if (m.command != "close") return false;
    const auto rid = m.rid_arg();
    if (!rid) return true;
    if (m.app.resources().close(*rid)) m.resolve(nullptr);
    else m.reject("resource id " + std::to_string(*rid) + " is invalid");
    return true;
}

}  // namespace window_shell::modules
