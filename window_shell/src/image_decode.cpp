/*
 * Turns an encoded image, held in memory or in a file, into an Icon of tightly packed RGBA rows by
 * way of gdk-pixbuf; both entry points end in finish, which copies the pixels out or passes on the
 * error message.
 */
#include "window_shell/image_decode.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "gobject_ptr.hpp"

namespace window_shell {

namespace {

using ErrorPtr = GHandle<GError, g_error_free>;

// Borrows source: the handle owns either an extra reference or a new copy with opaque alpha, so
// releasing it leaves the caller's reference alone.
Icon rgba_of(GdkPixbuf* source) {
    const auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_get_has_alpha(source)
                                                         ? GDK_PIXBUF(g_object_ref(source))
                                                         : gdk_pixbuf_add_alpha(source, FALSE, 0, 0, 0));
    Icon image;
    image.width = gdk_pixbuf_get_width(pixbuf.get());
    image.height = gdk_pixbuf_get_height(pixbuf.get());
    const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
    const guint8* data = gdk_pixbuf_read_pixels(pixbuf.get());
    image.rgba.reserve(static_cast<std::size_t>(image.width) * image.height * 4);
    for (int row = 0; row < image.height; ++row) {
        // Rows start stride bytes apart and may end in padding, so just width * 4 bytes are taken
        // from each: 12 for a width of 3.
        const guint8* start = data + static_cast<std::ptrdiff_t>(row) * stride;
        image.rgba.insert(image.rgba.end(), start, start + static_cast<std::ptrdiff_t>(image.width) * 4);
    }
    return image;
}

// Takes over failure but only borrows pixbuf. Without a GError the message is empty.
std::optional<Icon> finish(GdkPixbuf* pixbuf, ErrorPtr failure, std::string* error) {
    if (pixbuf) return rgba_of(pixbuf);
    if (error) *error = failure ? failure.get()->message : "";
    return std::nullopt;
}

}  // namespace

std::optional<Icon> decode_image(std::span<const std::uint8_t> bytes, std::string* error) {
    const auto loader = GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
    GError* failure = nullptr;
    bool ok = gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), &failure);
    // The loader must be closed in every case; a close after a failed write reports nothing new.
    ok = gdk_pixbuf_loader_close(loader.get(), ok ? &failure : nullptr) && ok;
    // The pixbuf belongs to the loader, which lives until this function returns, so finish can
    // still copy from it.
    return finish(ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr, ErrorPtr::adopt(failure), error);
}

std::optional<Icon> decode_image_file(const std::string& path, std::string* error) {
    GError* failure = nullptr;
    const auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_file(path.c_str(), &failure));
    return finish(pixbuf.get(), ErrorPtr::adopt(failure), error);
}

}  // namespace window_shell
