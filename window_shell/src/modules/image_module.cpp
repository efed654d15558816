// Images held by resource id: from RGBA pixels, from encoded bytes or a file; their pixels and size.
// Also releases resources by id.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "../app_impl.hpp"
#include "module_call.hpp"

namespace window_shell::modules {

std::uint32_t ResourceTable::add(std::shared_ptr<const ImageResource> image) {
    const std::lock_guard lock(mutex_);
    const std::uint32_t rid = next_++;
    images_.emplace(rid, std::move(image));
    return rid;
}

std::shared_ptr<const ImageResource> ResourceTable::image(std::uint32_t rid) const {
    const std::lock_guard lock(mutex_);
    const auto it = images_.find(rid);
    return it == images_.end() ? nullptr : it->second;
}

bool ResourceTable::close(std::uint32_t rid) {
    const std::lock_guard lock(mutex_);
    return images_.erase(rid) != 0;
}

namespace {

std::shared_ptr<const ImageResource> from_pixbuf(GdkPixbuf* source) {
    GdkPixbuf* pixbuf = gdk_pixbuf_get_has_alpha(source) ? GDK_PIXBUF(g_object_ref(source))
                                                         : gdk_pixbuf_add_alpha(source, FALSE, 0, 0, 0);
    auto image = std::make_shared<ImageResource>();
    image->width = gdk_pixbuf_get_width(pixbuf);
    image->height = gdk_pixbuf_get_height(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guint8* data = gdk_pixbuf_read_pixels(pixbuf);
    for (int row = 0; row < image->height; ++row)
        image->rgba.insert(image->rgba.end(), data + row * stride, data + row * stride + image->width * 4);
    g_object_unref(pixbuf);
    return image;
}

std::optional<std::vector<std::uint8_t>> bytes_arg(const ModuleCall& m, const char* key) {
    const auto it = m.args.find(key);
    std::vector<std::uint8_t> bytes;
    if (it != m.args.end() && it->is_array()) {
        for (const auto& b : *it) {
            if (!b.is_number_unsigned() || b.get<unsigned>() > 255) break;
            bytes.push_back(static_cast<std::uint8_t>(b.get<unsigned>()));
        }
        if (bytes.size() == it->size()) return bytes;
    }
    m.reject("invalid args `" + std::string(key) + "` for command `" + m.command + "`: expected a list of bytes");
    return std::nullopt;
}

std::optional<std::uint32_t> rid_arg(const ModuleCall& m) {
    const auto it = m.args.find("rid");
    if (it != m.args.end() && it->is_number_unsigned()) return it->get<std::uint32_t>();
    m.reject("invalid args `rid` for command `" + m.command + "`: expected a resource id");
    return std::nullopt;
}

void answer_image(const ModuleCall& m, GdkPixbuf* pixbuf, GError* error, const std::string& what) {
    if (!pixbuf) {
        m.reject("could not decode the image " + what + ": " + (error ? error->message : "unknown format"));
        if (error) g_error_free(error);
        return;
    }
    m.resolve(m.app.resources().add(from_pixbuf(pixbuf)));
    g_object_unref(pixbuf);
}

}  // namespace

bool image_module(ModuleCall& m) {
    const std::string& c = m.command;
    if (c == "new") {
        const auto rgba = bytes_arg(m, "rgba");
        if (!rgba) return true;
        const auto width = m.args.value("width", 0u), height = m.args.value("height", 0u);
        if (width == 0 || height == 0 || rgba->size() != std::size_t(width) * height * 4) {
            m.reject("the RGBA data does not hold width x height x 4 bytes");
            return true;
        }
        m.resolve(m.app.resources().add(
            std::make_shared<ImageResource>(ImageResource{int(width), int(height), std::move(*rgba)})));
    } else if (c == "from_bytes") {
        const auto bytes = bytes_arg(m, "bytes");
        if (!bytes) return true;
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        GError* error = nullptr;
        const bool ok = gdk_pixbuf_loader_write(loader, bytes->data(), bytes->size(), &error) &&
                        gdk_pixbuf_loader_close(loader, error ? nullptr : &error);
        GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
        if (pixbuf) g_object_ref(pixbuf);
        if (!ok) gdk_pixbuf_loader_close(loader, nullptr);
        g_object_unref(loader);
        answer_image(m, pixbuf, error, "bytes");
    } else if (c == "from_path") {
        const auto path = m.text_arg("path");
        if (!path) return true;
        GError* error = nullptr;
        answer_image(m, gdk_pixbuf_new_from_file(path->c_str(), &error), error, *path);
    } else if (c == "rgba" || c == "size") {
        const auto rid = rid_arg(m);
        if (!rid) return true;
        const auto image = m.app.resources().image(*rid);
        if (!image) m.reject("resource id " + std::to_string(*rid) + " is invalid");
        else if (c == "rgba") m.resolve(image->rgba);
        else m.resolve(Json{{"width", image->width}, {"height", image->height}});
    } else {
        return false;
    }
    return true;
}

bool resources_module(ModuleCall& m) {
    if (m.command != "close") return false;
    const auto rid = rid_arg(m);
    if (!rid) return true;
    if (m.app.resources().close(*rid)) m.resolve(nullptr);
    else m.reject("resource id " + std::to_string(*rid) + " is invalid");
    return true;
}

}  // namespace window_shell::modules
