// libtiff's client procedures for a TIFF file held in memory, shared by the TIFF reader and writer. `File`
// has `bytes` (with data() and size()), a `position` and the first `error` libtiff reported.
#pragma once

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include <fmt/format.h>

namespace tamrik::image {

template <typename File>
tsize_t tiff_read(thandle_t handle, tdata_t out, tsize_t size) {
    auto* f = static_cast<File*>(handle);
    if (size <= 0 || f->position >= f->bytes.size()) return 0;
    std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size), f->bytes.size() - f->position);
    std::memcpy(out, f->bytes.data() + f->position, n);
    f->position += n;
    return static_cast<tsize_t>(n);
}

template <typename File>
toff_t tiff_seek(thandle_t handle, toff_t offset, int whence) {
    auto* f = static_cast<File*>(handle);
    toff_t base = whence == SEEK_CUR ? f->position : whence == SEEK_END ? f->bytes.size() : 0;
    f->position = base + offset;
    return f->position;
}

template <typename File>
toff_t tiff_size(thandle_t handle) {
    return static_cast<File*>(handle)->bytes.size();
}

inline int tiff_close(thandle_t) { return 0; }
inline void tiff_unmap(thandle_t, tdata_t, toff_t) {}

// Keeps the first error libtiff reports, with the module that reported it.
template <typename File>
int tiff_on_error(TIFF*, void* user, const char* module, const char* format, va_list args) {
    auto* f = static_cast<File*>(user);
    if (f->error.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        f->error = module && *module ? fmt::format("{}: {}", module, text) : std::string(text);
    }
    return 1;
}
inline int tiff_on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

}  // namespace tamrik::image
